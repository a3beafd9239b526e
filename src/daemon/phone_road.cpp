#include "daemon/phone_road.h"

#include "androidauto/patch_probe.h"
#include "core/constants.h"
#include "core/escape.h"
#include "core/event_log.h"
#include "core/strcat.h"
#include "setup/messages.h"

namespace kelpd::daemon {

namespace {

setup::Admission refuse(std::string why) { return {setup::Admission::REFUSE, {}, std::move(why)}; }

setup::Admission admit_with(const hotspot::ApCredentials& creds) {
    return {setup::Admission::SERVE,
            setup::build_info_response(creds.ssid, creds.key, creds.bssid)};
}

}  // namespace

setup::Approach PhoneRoad::approach(std::string_view peer) {
    if (world_.aa_wired()) {
        core::log_event("phone is connected over USB; wired wins, ignoring wireless request");
        return setup::Approach::HOLD_WIRED;
    }
    if (world_.aa_connected() && world_.ap_up()) {
        core::log_event(core::str_cat(
            "Android Auto TCP ", core::AA_PORT,
            " already ESTABLISHED; re-handshaking without touching Wi-Fi (", peer, ")"));
        return setup::Approach::REHANDSHAKE;
    }
    return setup::Approach::DECIDE;
}

setup::Admission PhoneRoad::admit(const setup::AdmissionRequest& request) {
    return request.rehandshake ? rejoin(request) : bring_up_for_new_phone();
}

setup::Admission PhoneRoad::rejoin(const setup::AdmissionRequest& request) {
    if (!request.projecting || request.phone_id == request.projecting) {
        auto creds = world_.rejoin_hotspot();
        if (!creds) return refuse(std::move(creds.error()));
        return admit_with(*creds);
    }
    core::log_event(core::str_cat("another phone (\u2026",
                                  core::loggable(setup::last4(request.phone_id)), ") while \u2026",
                                  core::loggable(setup::last4(request.projecting)),
                                  " is projecting; leaving it waiting (", request.peer, ")"));
    return {setup::Admission::HOLD};
}

setup::Admission PhoneRoad::bring_up_for_new_phone() {
    if (world_.aa_wired()) {
        return refuse("phone is connected over USB; wired wins, leaving Wi-Fi alone");
    }
    if (world_.wifi_chosen()) {
        return refuse("owner turned Wi-Fi on; leaving it alone until they turn it off");
    }
    auto patched = world_.aa_patched();
    if (!patched) return refuse(std::move(patched.error()));
    if (!*patched) return refuse(std::string(androidauto::NOT_PATCHED_REASON));
    if (world_.aa_network_check() == androidauto::NetworkCheck::MISSING) {
        world_.write_needs_restart();
        return refuse("Android Auto has no network permission yet; the radio needs a restart");
    }
    auto up = world_.bring_up();
    if (!up) return refuse(std::move(up.error()));
    if (auto tcp = world_.ensure_tcp_mode(); !tcp) return refuse(std::move(tcp.error()));
    return admit_with(*up);
}

void PhoneRoad::last_session_ended() {
    if (!world_.aa_connected()) world_.clear_trigger_flag();
}

}  // namespace kelpd::daemon
