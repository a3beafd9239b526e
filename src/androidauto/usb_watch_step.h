// The wired-wins rules of the USB watch as a step function: the thread polls aa_wired
// and ap_up every 150 ms and does what the step returns.
#pragma once

#include <optional>

#include "core/clock.h"

namespace kelpd::androidauto {

inline constexpr std::chrono::milliseconds USB_POLL_INTERVAL{150};
inline constexpr std::chrono::seconds USB_UNPLUG_GRACE{3};

struct UsbWatchState {
    bool was_wired = false;
    std::optional<core::MonoTime> unplugged_at;
};

struct UsbWatchAction {
    enum Kind {
        NONE,
        TAKE_OVER,  // a phone was plugged in during a wireless phase
        HANG_UP,    // the phone has been gone for the grace time
    } kind = NONE;
    core::MonoTime unplugged_at{};  // cut-off for HANG_UP
};

UsbWatchAction usb_watch_step(UsbWatchState& state, bool wired, bool ap_up, core::MonoTime now);

}  // namespace kelpd::androidauto
