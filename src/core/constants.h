// Program-wide constants shared by every subsystem.
#pragma once

#include <string_view>

namespace kelpd {

inline constexpr std::string_view PROGRAM_VERSION = "1.1.6";
inline constexpr std::string_view WORK_DIR = "/data/local/tmp/kelp";
inline constexpr std::string_view AP_INTERFACE = "wlan0";
inline constexpr std::string_view BUSYBOX = "/system/xbin/busybox";
inline constexpr std::string_view SESSION_ADDRESS = "127.0.0.1:47800";
inline constexpr std::string_view CONTROL_ADDRESS = "127.0.0.1:47801";

}  // namespace kelpd
