#include "daemon/usb_watch.h"

#include "androidauto/tcp_mode.h"
#include "androidauto/usb_probe.h"
#include "androidauto/usb_watch_step.h"
#include "core/event_log.h"
#include "hotspot/ap_controller.h"
#include "setup/channel_registry.h"

namespace kelpd::daemon {

void usb_watch(DaemonState& state, bool wired_at_start, const core::Clock& clock) {
    androidauto::UsbWatchState watch{wired_at_start, std::nullopt};
    while (true) {
        clock.sleep(androidauto::USB_POLL_INTERVAL);
        const bool wired = androidauto::aa_wired();
        const androidauto::UsbWatchAction action =
            androidauto::usb_watch_step(watch, wired, state.hotspot.ap_up, clock.now());
        switch (action.kind) {
            case androidauto::UsbWatchAction::TAKE_OVER:
                androidauto::end_wireless_session("phone plugged in during a wireless session",
                                                  clock);
                core::log_event("phone attached over USB; taking the AP down so wired takes over");
                hotspot::tear_down(state.hotspot);
                break;
            case androidauto::UsbWatchAction::HANG_UP:
                core::log_event("phone unplugged from USB");
                setup::hang_up_channels(state.setup, "back to wireless after USB",
                                        action.unplugged_at);
                break;
            case androidauto::UsbWatchAction::NONE:
                break;
        }
    }
}

}  // namespace kelpd::daemon
