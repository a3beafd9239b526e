// The USB watch thread: wired wins. A phone plugged in during a wireless phase ends the wireless
// session and takes the hotspot down; one unplugged for 3 s makes waiting phones re-dial.
#pragma once

#include "androidauto/usb_watch_step.h"
#include "core/clock.h"
#include "daemon/daemon_state.h"

namespace kelpd::daemon {

// What the USB test said, and the count of its sightings, before the thread is started,
// so that a phone that a session already found on USB is one the watch knows, however
// late the thread comes to run.
androidauto::UsbWatchState usb_watch_start();

// Thread body; never returns.
[[noreturn]] void usb_watch(DaemonState& state, androidauto::UsbWatchState watch,
                            const core::Clock& clock = {});

}  // namespace kelpd::daemon
