// The access point: hostapd with a configuration of our own in WORK_DIR, and the two
// probes that judge the radio (is the access point up, is the client Wi-Fi running).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "hotspot/credentials.h"

namespace kelpd::hotspot {

// Writes hostapd.conf (40 MHz when `wide`), starts hostapd and waits up to 40 polls of
// 250 ms for it to be healthy. A started hostapd is left running even on failure. The
// passphrase holds no control character (bring_up refuses such a key before this).
std::expected<void, std::string> start_hostapd(const ApCredentials& creds, bool wide,
                                               const core::Clock& clock = {});

// hostapd reports state=ENABLED and the client Wi-Fi daemon is stopped.
bool ap_healthy();

// ap_healthy, or the failure when one of its programs could not be started for
// want of descriptors, memory or processes: then the hotspot's health is not known.
std::expected<bool, core::Error> probe_ap_healthy();

// The network that hostapd.conf gives the running hostapd: its ssid and passphrase, with the
// radio's BSSID. Nothing when the file is missing, refused or lacks either line; fails only
// for want of descriptors or memory.
std::expected<std::optional<ApCredentials>, core::Error> running_credentials();

// The head unit's client Wi-Fi daemon (wpa_supplicant) is running.
bool wpa_supplicant_running();

// --- exposed for tests ---

// The whole configuration file: 16 lines, plus the ht_capab line when `wide`.
std::string hostapd_config(const ApCredentials& creds, bool wide);

// The first line of hostapd_cli's status answer that starts with "secondary_channel=",
// or "secondary_channel=?".
std::string_view secondary_channel_line(std::string_view status_output);

}  // namespace kelpd::hotspot
