#include "daemon/supervisor.h"

#include <mutex>

#include "androidauto/aa_kill.h"
#include "androidauto/tcp_mode.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "core/constants.h"
#include "core/event_log.h"
#include "core/heap_trim.h"
#include "core/strcat.h"
#include "core/text.h"
#include "hotspot/ap_controller.h"
#include "hotspot/death_diagnostics.h"
#include "hotspot/hostapd.h"
#include "hotspot/supervisor_cycle.h"
#include "setup/channel_registry.h"

namespace kelpd::daemon {

namespace {

// The head unit as the supervisor sees and changes it.
class HeadUnitSupervisorWorld final : public hotspot::SupervisorWorld {
  public:
    explicit HeadUnitSupervisorWorld(DaemonState& state) : state_(state) {}

    bool wifi_chosen() override { return hotspot::wifi_chosen(); }
    bool wpa_supplicant_running() override { return hotspot::wpa_supplicant_running(); }
    std::string wifi_on_setting() override {
        return std::string(core::trim(hotspot::client_wifi_setting().output));
    }
    bool ap_up() override { return state_.hotspot.ap_up; }
    bool aa_wired() override { return androidauto::aa_wired(); }
    bool aa_backlogged() override { return androidauto::aa_listener_backlogged(); }
    std::uint32_t live_sessions() override { return state_.setup.live_sessions; }
    bool aa_connected() override { return androidauto::aa_connected(); }
    bool ap_lock_busy() override {
        std::unique_lock lock(state_.hotspot.ap_lock, std::try_to_lock);
        return !lock.owns_lock();
    }
    std::optional<core::MonoTime> ap_last_up() override {
        return state_.hotspot.ap_last_up.with([](const auto& t) { return t; });
    }
    std::optional<bool> ap_healthy() override {
        const auto healthy = hotspot::probe_ap_healthy();
        if (!healthy) return std::nullopt;
        return *healthy;
    }

    void end_pause() override {
        core::log_event("Wi-Fi turned off; wireless Android Auto can have the radio again");
        hotspot::end_wifi_pause();
        setup::hang_up_channels(state_.setup, "Wi-Fi turned off", std::nullopt);
    }

    void restart_aa() override {
        core::log_event(core::str_cat("Android Auto is not answering on TCP ", core::AA_PORT,
                                      "; restarting it"));
        androidauto::kill_aa(state_.trigger_state);
    }

    void take_down_idle() override {
        core::log_event(core::str_cat("no phone for ", hotspot::SUPERVISOR_IDLE_LIMIT.count(),
                                      "s; taking the AP down"));
        hotspot::tear_down(state_.hotspot);
    }

    void hand_back() override {
        hotspot::hand_back(state_.hotspot, [] {
            androidauto::end_wireless_session("Wi-Fi turned on in Settings");
        });
    }

    void save_diagnostics(std::uint32_t n) override { hotspot::save_death_diagnostics(n); }

    void give_up() override {
        core::log_event("AP keeps dying; giving up and handing Wi-Fi back");
        hotspot::tear_down(state_.hotspot);
    }

    void restart_ap() override {
        auto up = hotspot::bring_up(state_.hotspot);
        if (!up) core::log_event(core::str_cat("AP restart failed: ", up.error().text));
    }

  private:
    DaemonState& state_;
};

}  // namespace

void supervisor(DaemonState& state, const core::Clock& clock) {
    hotspot::SupervisorState cycle_state;
    HeadUnitSupervisorWorld world(state);
    while (true) {
        clock.sleep(hotspot::SUPERVISOR_CYCLE);
        hotspot::supervisor_cycle(cycle_state, world, clock.now());
        core::trim_heap_if_wanted();
    }
}

}  // namespace kelpd::daemon
