// Program-wide constants shared by every subsystem.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelpd::core {

inline constexpr std::string_view WORK_DIR = "/data/local/tmp/kelp";
inline constexpr std::string_view AP_INTERFACE = "wlan0";
inline constexpr std::string_view BUSYBOX = "/system/xbin/busybox";
inline constexpr std::string_view SESSION_ADDRESS = "127.0.0.1:47800";
inline constexpr std::string_view CONTROL_ADDRESS = "127.0.0.1:47801";

// The hotspot network.
inline constexpr std::string_view AP_ADDRESS = "192.168.43.1";
inline constexpr int AP_PREFIX_LENGTH = 24;
inline constexpr int AP_CHANNEL = 149;
inline constexpr int AP_FREQUENCY_MHZ = 5745;

// Android Auto's TCP port on every local address.
inline constexpr std::uint16_t AA_PORT = 5288;

}  // namespace kelpd::core
