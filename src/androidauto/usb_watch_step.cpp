#include "androidauto/usb_watch_step.h"

namespace kelpd::androidauto {

UsbWatchAction usb_watch_step(UsbWatchState& s, UsbLook look, bool ap_up, core::MonoTime now) {
    const bool seen_meanwhile = look.sightings != s.sightings;
    s.sightings = look.sightings;
    if (look.wired) {
        s.unplugged_at.reset();
        s.was_wired = true;
        return {ap_up ? UsbWatchAction::TAKE_OVER : UsbWatchAction::NONE};
    }
    if (seen_meanwhile) {  // on USB until after the last poll: gone from now on
        s.was_wired = true;
        s.unplugged_at = now;
        return {};
    }
    if (!s.was_wired) return {};
    if (!s.unplugged_at) s.unplugged_at = now;
    // Whole seconds, as the grace is counted.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *s.unplugged_at) <
        USB_UNPLUG_GRACE) {
        return {};
    }
    const core::MonoTime cut_off = *s.unplugged_at;
    s.unplugged_at.reset();
    s.was_wired = false;
    return {UsbWatchAction::HANG_UP, cut_off};
}

}  // namespace kelpd::androidauto
