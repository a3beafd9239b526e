// The wired-wins rules of the USB watch as a step function: the thread polls aa_wired
// and ap_up every 150 ms and does what the step returns.
#pragma once

#include <cstdint>
#include <optional>

#include "core/clock.h"

namespace kelpd::androidauto {

inline constexpr std::chrono::milliseconds USB_POLL_INTERVAL{150};
inline constexpr std::chrono::seconds USB_UNPLUG_GRACE{3};

struct UsbWatchState {
    bool was_wired = false;
    std::optional<core::MonoTime> unplugged_at;
    std::uint64_t sightings = 0;  // usb_phone_sightings() at the last poll
};

// One poll: usb_phone_sightings() taken first, then the watch's own aa_wired.
struct UsbLook {
    bool wired = false;
    std::uint64_t sightings = 0;
};

struct UsbWatchAction {
    enum Kind {
        NONE,
        TAKE_OVER,  // a phone was plugged in during a wireless phase
        HANG_UP,    // the phone has been gone for the grace time
    } kind = NONE;
    core::MonoTime unplugged_at{};  // cut-off for HANG_UP
};

// A phone found by another caller since the last poll counts as removed only now: the
// channels it held are hung up when it has been gone for the grace time, though the
// watch's own polls never saw it.
UsbWatchAction usb_watch_step(UsbWatchState& state, UsbLook look, bool ap_up, core::MonoTime now);

}  // namespace kelpd::androidauto
