// Payloads of the wireless-setup messages: the three the daemon builds, and what it reads
// from the phone's version answer and status reports. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd::setup {

// From a VersionResponse. An absent major or minor is -1.
struct VersionInfo {
    std::int32_t major = -1;
    std::int32_t minor = -1;
    std::optional<std::string> phone_id;
    std::optional<std::int32_t> status;
};

// From a ConnectStatus (status, hint) or a StartResponse (status, ip).
struct StatusReport {
    std::optional<std::int32_t> status;
    std::optional<std::string> ip;
    std::optional<std::string> hint;
};

// The vehicle and head-unit identity and the hotspot's frequency; always the same 99 bytes.
std::string build_version_request();

// Where Android Auto waits: 192.168.43.1, port 5288; always the same 19 bytes.
std::string build_start_request();

// The network to join. An empty `bssid` is written as an empty text.
std::string build_info_response(std::string_view ssid, std::string_view key,
                                std::string_view bssid);

VersionInfo read_version_response(std::string_view payload);

// `id` is CONNECT_STATUS or START_RESPONSE (another id gets only the status of field 1).
StatusReport read_status_report(std::uint16_t id, std::string_view payload);

}  // namespace kelpd::setup
