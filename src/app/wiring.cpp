/*
 * Joins the subsystems by filling records of callables; the thread bodies that need hooks build
 * them when they start running.
 */
#include "app/wiring.h"

#include "androidauto/patch_probe.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "app/recorder.h"
#include "app/stick_installer_thread.h"
#include "app/support_access.h"
#include "hotspot/ap_controller.h"
#include "hotspot/hostapd.h"
#include "hotspot/port_guard.h"
#include "setup/channel_registry.h"
#include "setup/session.h"

namespace kelpd {

UsbWatchHooks usb_watch_hooks() { return {tear_down, hang_up_channels}; }

SupervisorHooks supervisor_hooks() { return {hang_up_channels}; }

// Filled by position, so the order must match the fields of ControlHooks: aa_wired and
// aa_connected have the same type, and swapping them would still compile.
ControlHooks control_hooks() { return {aa_wired, aa_connected, hang_up_channels, tear_down}; }

ServeWiring serve_wiring() {
    ServeWiring w;
    w.aa_patched = aa_patched;
    w.start_recorder = start_recorder;
    w.aa_connected = aa_connected;
    w.ap_healthy = ap_healthy;
    w.guard_port_5555 = guard_port_5555;
    w.tear_down = tear_down;
    // usb_watch and control_server take their hooks by reference; the temporaries last until the
    // call returns, so for as long as the body runs.
    w.threads = {
        {"usb-watch", [](DaemonState& s) { usb_watch(s, usb_watch_hooks()); }},
        {"supervisor", [](DaemonState& s) { supervisor(s, supervisor_hooks()); }},
        {"stick-installer", [](DaemonState&) { stick_installer(); }},
        {"support-refresh", support_refresher},
        {"control", [](DaemonState& s) { control_server(s, control_hooks()); }},
    };
    w.session = run_session;
    return w;
}

}  // namespace kelpd
