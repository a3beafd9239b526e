#include "androidauto/usb_watch_step.h"

namespace kelpd::androidauto {

UsbWatchAction usb_watch_step(UsbWatchState& s, bool wired, bool ap_up, core::MonoTime now) {
    if (wired) {
        s.unplugged_at.reset();
        s.was_wired = true;
        return {ap_up ? UsbWatchAction::TAKE_OVER : UsbWatchAction::NONE};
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
