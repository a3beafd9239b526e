// The reading of support_until on any text, boot id and uptime: input is 8 bytes of
// uptime, the boot id up to the first line feed, then the file's text. The window opens
// only for this boot's id (never for an empty one) and before the deadline, stays open
// at every earlier uptime, and what support-open writes reads back as an hour.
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
        if (is_field_space(c)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t uptime = 0;
    std::memcpy(&uptime, data, 8);
    std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);
    const std::string boot(take_line(rest));
    const std::optional<std::string> text(rest);

    check(!support_window_open(std::nullopt, boot, uptime));
    check(!support_window_open(text, "", uptime));
    if (support_window_open(text, boot, uptime)) {
        std::string_view fields = *text;
        check(take_field(fields) == boot);
        check(!support_window_open(text, boot + "x", uptime));
        check(support_window_open(text, boot, 0) && support_window_open(text, boot, uptime / 2));
    }

    if (!one_field(boot) ||
        uptime > std::numeric_limits<std::uint64_t>::max() - SUPPORT_WINDOW_SECS)
        return 0;
    const std::optional<std::string> written = support_until_text(boot, uptime);
    check(support_window_open(written, boot, uptime));
    check(support_window_open(written, boot, uptime + SUPPORT_WINDOW_SECS - 1));
    check(!support_window_open(written, boot, uptime + SUPPORT_WINDOW_SECS));
    check(!support_window_open(written, boot + "x", uptime));
    return 0;
}
