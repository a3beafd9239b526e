// The hotspot's identity: a network name from the radio's MAC address, a passphrase made
// once and kept in ap.key, and the MAC address as BSSID. Phones remember the network, so
// these must survive restarts; nothing here is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace kelpd::hotspot {

struct ApCredentials {
    std::string ssid;
    std::string key;    // WPA2 passphrase
    std::string bssid;  // empty when the MAC address cannot be read
};

// 55 characters: no i, l, o, I, O, 0 or 1, so a passphrase can be read off a screen.
inline constexpr std::string_view PASSPHRASE_ALPHABET =
    "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// An unreadable MAC gives "HondaAA-" and an empty BSSID; a missing or short ap.key is
// replaced by a new 16-character passphrase (mode 0600), under a lock that keeps callers
// racing here to one passphrase. Fails, with the failure's text, when the MAC address or
// ap.key could not be read for want of descriptors or memory (the credentials are then not
// known, and must not be made up), or when another caller holds that lock for 5 s; `clock`
// sleeps between the looks at it.
std::expected<ApCredentials, core::Error> load_credentials(const core::Clock& clock = {});

// The radio's MAC address text, trimmed; empty when it cannot be read or is not text. Fails
// only for want of descriptors or memory.
std::expected<std::string, core::Error> radio_mac();

// Exactly n bytes from /dev/urandom, or from a time+pid xorshift generator (logged) when
// the device is unavailable.
std::vector<std::uint8_t> random_bytes(std::size_t n);

// The error to report when `key` cannot go into hostapd.conf as one line: a hand-edited
// ap.key holding a control character. Such a key is refused, never altered.
std::optional<std::string> passphrase_problem(std::string_view key);

// --- the rules, exposed for tests ---

// "HondaAA-" and the last four characters of the MAC without colons, upper-cased.
std::string ssid_for_mac(std::string_view mac);
// The MAC text upper-cased, colons kept.
std::string bssid_for_mac(std::string_view mac);
// One alphabet character per byte, index byte mod 55.
std::string passphrase_from(std::span<const std::uint8_t> bytes);

// Seed of the fallback generator: wall-clock nanoseconds `t`, process id and the address
// of the output buffer; never zero.
std::uint64_t fallback_seed(std::uint64_t t, std::uint32_t pid, std::uintptr_t buffer);
// Fills `out` from a 64-bit xorshift (13, 7, 17) started at `seed`, bits 24..31 per byte.
void xorshift_fill(std::uint64_t seed, std::span<std::uint8_t> out);

}  // namespace kelpd::hotspot
