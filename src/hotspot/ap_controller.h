// Moves the one Wi-Fi radio between the head unit's client Wi-Fi and our hotspot, and
// keeps the port-5555 rule in line. Every change holds HotspotState::ap_lock.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "core/clock.h"
#include "core/shell_runner.h"
#include "hotspot/credentials.h"
#include "hotspot/hotspot_state.h"

namespace kelpd::hotspot {

struct BringUpError {
    std::string text;
    // False for a refusal before anything changed: then there is nothing to tear down.
    bool radio_touched = true;
};

// Brings the hotspot up and returns its credentials, or the error of the 20 MHz attempt
// after the 40 MHz one failed (ap_up then stays set; the caller decides to tear down).
// A stored passphrase that cannot go into hostapd.conf is refused before anything changes.
// A second call while the hotspot is healthy only makes sure of dnsmasq and the rule, and
// answers with the network the hotspot runs; one whose health cannot be probed (no
// descriptors or memory for the probe) is refused, the hotspot left as it is.
// Takes up to about 6 s for the client Wi-Fi to stop plus 10 s per hostapd attempt.
std::expected<ApCredentials, BringUpError> bring_up(HotspotState& state,
                                                    const core::Clock& clock = {});

// bring_up for a phone or the ap-up command: a failure that touched the radio is torn down
// before ap_lock is let go, so that another bring-up waiting for it cannot land first and
// then have its fresh hotspot torn down.
std::expected<ApCredentials, std::string> bring_up_or_tear_down(HotspotState& state,
                                                                const core::Clock& clock = {});

// For a phone that dials again onto the running hotspot: makes sure of dnsmasq, as a
// bring-up of a healthy hotspot does, and returns the credentials the hotspot runs on. It
// starts no program while dnsmasq lives: the port rule is the support refresher's to keep.
// With the hotspot down meanwhile, only the stored credentials.
std::expected<ApCredentials, std::string> rejoin_hotspot(HotspotState& state);

// Stops hostapd and dnsmasq, clears the interface and switches the client Wi-Fi back on
// unless it was off before the hotspot. Safe to call at any time; always does every step,
// but with no hotspot since the last tear-down the client Wi-Fi is left as the owner has it.
void tear_down(HotspotState& state);

// The last tear-down before the process ends: waits for a change under way and keeps
// ap_lock to the end, so that no thread starts another change after it.
void tear_down_for_exit(HotspotState& state);

// The owner switched client Wi-Fi on while the hotspot ran: pause wireless Android Auto
// (the wifi_chosen marker), run `end_wireless_session` (the caller's way of ending the
// phone's session inside Android Auto) and give the radio back to a client Wi-Fi started
// afresh. Holds ap_lock throughout.
void hand_back(HotspotState& state, const std::function<void()>& end_wireless_session,
               const core::Clock& clock = {});

// The owner switched client Wi-Fi on while the hotspot ran: wireless Android Auto pauses.
bool wifi_chosen();

// True from a bring-up until its tear-down or hand-back; the mark outlives a kill or a
// power cut of the process that held the hotspot.
bool hotspot_held();

// Ends that pause: deletes the marker (a failure is ignored).
void end_wifi_pause();

// "settings get global wifi_on": the owner's client Wi-Fi setting, "0" when off.
core::CommandResult client_wifi_setting();

}  // namespace kelpd::hotspot
