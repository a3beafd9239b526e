// The program's one diagnostic channel: a timestamped line on standard error and in
// kelpd.log, which is rotated to kelpd.log.1 once it grows past 1 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelpd {

inline constexpr std::uint64_t LOG_ROTATE_BYTES = 1'048'576;

// Never fails and never blocks on anything but its own lock and the two writes.
void log_event(std::string_view message);

// "YYYY-MM-DD HH:MM:SSZ {message}\n" for `unix_secs` (negative counts as 0).
std::string format_log_line(std::int64_t unix_secs, std::string_view message);

}  // namespace kelpd
