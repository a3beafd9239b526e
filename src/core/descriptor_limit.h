// The daemon's descriptor allowance. Each phone connection holds four descriptors, so at
// the usual soft limit of 1024 a few hundred idle local connections would lock every real
// phone out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelpd::core {

// Below this the limit is logged as low.
inline constexpr std::uint64_t LOW_DESCRIPTOR_LIMIT = 4096;

// Raises the soft RLIMIT_NOFILE to the hard limit. Returns the line to log when the limit
// in force stays below LOW_DESCRIPTOR_LIMIT; the caller logs it once it serves, so that a
// second daemon whose bind fails logs nothing but that failure.
std::optional<std::string> raise_descriptor_limit();

// The log line for a soft limit `soft` that stays in force, or nothing when it is ample.
std::optional<std::string> low_descriptor_limit_message(std::uint64_t soft);

}  // namespace kelpd::core
