// How the subsystems are joined: the hooks each long-running part gets of the others.
#pragma once

#include "androidauto/usb_watch.h"
#include "core/control_server.h"
#include "core/serve.h"
#include "hotspot/supervisor.h"

namespace kelpd {

UsbWatchHooks usb_watch_hooks();
SupervisorHooks supervisor_hooks();
ControlHooks control_hooks();
ServeWiring serve_wiring();

}  // namespace kelpd
