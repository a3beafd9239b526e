// UsbWatch: wired wins. A phone plugged in during a wireless phase ends the wireless
// session and takes the hotspot down; one unplugged for 3 s makes waiting phones re-dial.
#pragma once

#include "core/clock.h"
#include "daemon/daemon_state.h"

namespace kelpd {

// Thread body; never returns.
[[noreturn]] void usb_watch(DaemonState& state, const Clock& clock = {});

}  // namespace kelpd
