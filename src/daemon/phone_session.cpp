#include "daemon/phone_session.h"

#include "androidauto/patch_probe.h"
#include "androidauto/tcp_mode.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "daemon/needs_restart.h"
#include "daemon/phone_road.h"
#include "hotspot/ap_controller.h"

namespace kelpd::daemon {

namespace {

// The head unit as the phone's road sees and changes it.
class HeadUnitRoadWorld final : public RoadWorld {
  public:
    explicit HeadUnitRoadWorld(DaemonState& state) : state_(state) {}

    bool aa_wired() override { return androidauto::aa_wired(); }
    bool aa_connected() override { return androidauto::aa_connected(); }
    bool ap_up() override { return state_.hotspot.ap_up; }
    bool wifi_chosen() override { return hotspot::wifi_chosen(); }
    std::expected<bool, std::string> aa_patched() override {
        auto patched = androidauto::probe_aa_patched();
        if (!patched) return std::unexpected(std::move(patched.error().text));
        return *patched;
    }
    androidauto::NetworkCheck aa_network_check() override {
        return androidauto::aa_network_check();
    }
    void write_needs_restart() override { write_needs_restart_file(); }
    std::expected<hotspot::ApCredentials, std::string> rejoin_hotspot() override {
        return hotspot::rejoin_hotspot(state_.hotspot);
    }
    std::expected<hotspot::ApCredentials, std::string> bring_up() override {
        return hotspot::bring_up_or_tear_down(state_.hotspot);
    }
    std::expected<void, std::string> ensure_tcp_mode() override {
        return androidauto::ensure_tcp_mode(state_.trigger_state);
    }
    void clear_trigger_flag() override { state_.trigger_state.clear_flag(); }

  private:
    DaemonState& state_;
};

}  // namespace

void phone_session(DaemonState& state, core::UniqueFd connection, const core::PeerUid& uid) {
    HeadUnitRoadWorld head_unit(state);
    PhoneRoad road(head_unit);
    setup::run_session(state.setup, road, std::move(connection), uid);
}

}  // namespace kelpd::daemon
