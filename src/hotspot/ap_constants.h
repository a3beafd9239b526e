// Fixed parameters of the hotspot network.
#pragma once

#include <string_view>

namespace kelpd {

inline constexpr std::string_view AP_ADDRESS = "192.168.43.1";
inline constexpr int AP_PREFIX_LENGTH = 24;
inline constexpr int AP_CHANNEL = 149;
inline constexpr int AP_FREQUENCY_MHZ = 5745;

}  // namespace kelpd
