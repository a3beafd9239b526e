#include "daemon/usb_watch.h"

#include "androidauto/tcp_mode.h"
#include "androidauto/usb_probe.h"
#include "androidauto/usb_watch_step.h"
#include "core/event_log.h"
#include "hotspot/ap_controller.h"
#include "setup/channel_registry.h"

namespace kelpd::daemon {

androidauto::UsbWatchState usb_watch_start() {
    const std::uint64_t sightings = androidauto::usb_phone_sightings();
    return {androidauto::aa_wired(), std::nullopt, sightings};
}

void usb_watch(DaemonState& state, androidauto::UsbWatchState watch, const core::Clock& clock) {
    while (true) {
        clock.sleep(androidauto::USB_POLL_INTERVAL);
        const std::uint64_t sightings = androidauto::usb_phone_sightings();
        const androidauto::UsbLook look{androidauto::aa_wired(), sightings};
        const androidauto::UsbWatchAction action =
            androidauto::usb_watch_step(watch, look, state.hotspot.ap_up, clock.now());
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
