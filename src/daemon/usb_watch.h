// The USB watch thread: wired wins. A phone plugged in during a wireless phase ends the wireless
// session and takes the hotspot down; one unplugged for 3 s makes waiting phones re-dial.
#pragma once

#include "core/clock.h"
#include "daemon/daemon_state.h"

namespace kelpd::daemon {

// Thread body; never returns. `wired_at_start`: what the USB test said before the thread
// was started, so that a phone that a session already found on USB is one the watch knows,
// however late the thread comes to run.
[[noreturn]] void usb_watch(DaemonState& state, bool wired_at_start, const core::Clock& clock = {});

}  // namespace kelpd::daemon
