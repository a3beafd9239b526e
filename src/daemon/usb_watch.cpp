#include "daemon/usb_watch.h"

#include "androidauto/tcp_mode.h"
#include "androidauto/usb_probe.h"
#include "androidauto/usb_watch_step.h"
#include "core/event_log.h"
#include "hotspot/ap_controller.h"
#include "setup/channel_registry.h"

namespace kelpd {

void usb_watch(DaemonState& state, bool wired_at_start, const Clock& clock) {
    UsbWatchState watch{wired_at_start, std::nullopt};
    while (true) {
        clock.sleep(USB_POLL_INTERVAL);
        const bool wired = aa_wired();
        const UsbWatchAction action =
            usb_watch_step(watch, wired, state.hotspot.ap_up, clock.now());
        switch (action.kind) {
            case UsbWatchAction::TAKE_OVER:
                end_wireless_session("phone plugged in during a wireless session", clock);
                log_event("phone attached over USB; taking the AP down so wired takes over");
                tear_down(state.hotspot);
                break;
            case UsbWatchAction::HANG_UP:
                log_event("phone unplugged from USB");
                setup::hang_up_channels(state.setup, "back to wireless after USB",
                                        action.unplugged_at);
                break;
            case UsbWatchAction::NONE:
                break;
        }
    }
}

}  // namespace kelpd
