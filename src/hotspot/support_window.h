// The support access window: support-open lifts the port 5555 rule for an hour while the
// hotspot is down. The window is only the file support_until, bound to the boot that
// wrote it; guard_port_5555 reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpd::hotspot {

inline constexpr std::chrono::hours SUPPORT_WINDOW{1};
inline constexpr std::chrono::seconds SUPPORT_REFRESH{20};

// "{boot id} {deadline}": the deadline in seconds of uptime. An empty boot id leaves a
// single word, which reads as closed.
std::string support_until_text(std::string_view boot_id, std::uint64_t uptime);

// Writes support_until for this boot (a failed write is ignored) and logs the opening.
void open_support_window();

}  // namespace kelpd::hotspot
