// UsbWatch: wired wins. A phone plugged in during a wireless phase ends the wireless
// session and takes the hotspot down; one unplugged for 3 s makes waiting phones re-dial.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/daemon_state.h"

namespace kelpd {

// What the watch needs of the hotspot and the phone sessions.
struct UsbWatchHooks {
    std::function<void(DaemonState&)> tear_down;
    std::function<std::size_t(DaemonState&, std::string_view reason,
                              std::optional<MonoTime> cut_off)>
        hang_up_channels;
};

// Thread body; never returns.
[[noreturn]] void usb_watch(DaemonState& state, const UsbWatchHooks& hooks);

}  // namespace kelpd
