// The reading of support_until on any text, boot id and uptime: input is 8 bytes of
// uptime, the boot id up to the first line feed, then the file's text. The window opens
// only for this boot's id (never for an empty one) and before the deadline, stays open
// at every earlier uptime, and what support-open writes reads back as an hour.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/line_fields.h"
#include "fuzz_check.h"
#include "hotspot/port_guard.h"
#include "hotspot/support_window.h"

using namespace kelpd;

namespace {

bool one_field(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word) {
        if (core::is_field_space(c)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t uptime = 0;
    std::memcpy(&uptime, data, 8);
    std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);
    const std::string boot(core::take_line(rest));
    const std::optional<std::string> text(rest);

    check(!hotspot::support_window_open(std::nullopt, boot, uptime));
    check(!hotspot::support_window_open(text, "", uptime));
    if (hotspot::support_window_open(text, boot, uptime)) {
        std::string_view fields = *text;
        check(core::take_field(fields) == boot);
        check(!hotspot::support_window_open(text, boot + "x", uptime));
        check(hotspot::support_window_open(text, boot, 0) &&
              hotspot::support_window_open(text, boot, uptime / 2));
    }

    constexpr std::uint64_t window_secs = std::chrono::seconds(hotspot::SUPPORT_WINDOW).count();
    if (!one_field(boot) || uptime > std::numeric_limits<std::uint64_t>::max() - window_secs)
        return 0;
    const std::optional<std::string> written = hotspot::support_until_text(boot, uptime);
    check(hotspot::support_window_open(written, boot, uptime));
    check(hotspot::support_window_open(written, boot, uptime + window_secs - 1));
    check(!hotspot::support_window_open(written, boot, uptime + window_secs));
    check(!hotspot::support_window_open(written, boot + "x", uptime));
    return 0;
}
