// The phone's road: whether a phone that dials in is served, held or refused, and what
// the hotspot and Android Auto must do for it. The order of the checks lives here, over a
// small world record that the daemon implements on the real head unit (phone_session.cpp)
// and tests implement as a fake; the session itself keeps only the wire.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "androidauto/network_probe.h"
#include "hotspot/credentials.h"
#include "setup/session.h"

namespace kelpd::daemon {

// The head unit as the phone's road sees and changes it.
class RoadWorld {
  public:
    virtual ~RoadWorld() = default;
    virtual bool aa_wired() = 0;
    virtual bool aa_connected() = 0;
    virtual bool ap_up() = 0;
    virtual bool wifi_chosen() = 0;
    // Whether Android Auto is patched, or why that could not be found out.
    virtual std::expected<bool, std::string> aa_patched() = 0;
    virtual androidauto::NetworkCheck aa_network_check() = 0;
    virtual void write_needs_restart() = 0;
    // The running hotspot's credentials for a phone that dials again, with dnsmasq made sure of.
    virtual std::expected<hotspot::ApCredentials, std::string> rejoin_hotspot() = 0;
    // A failure is torn down before another bring-up can start.
    virtual std::expected<hotspot::ApCredentials, std::string> bring_up() = 0;
    virtual std::expected<void, std::string> ensure_tcp_mode() = 0;
    virtual void clear_trigger_flag() = 0;
};

class PhoneRoad final : public setup::SessionWorld {
  public:
    explicit PhoneRoad(RoadWorld& world) : world_(world) {}

    // Wired wins from the start; a re-handshake while Android Auto holds a phone and the
    // hotspot is up (ap_up is only read when a phone is connected).
    setup::Approach approach(std::string_view peer) override;

    setup::Admission admit(const setup::AdmissionRequest& request) override;

    // With no phone left on Android Auto, the next phone session may trigger TCP mode.
    void last_session_ended() override;

  private:
    // A re-handshake serves the projecting phone, or any while none is known; another
    // phone is held.
    setup::Admission rejoin(const setup::AdmissionRequest& request);

    // The checks in their order, then the bring-up and the TCP mode trigger; the first
    // refusal ends it.
    setup::Admission bring_up_for_new_phone();

    RoadWorld& world_;
};

}  // namespace kelpd::daemon
