#include "hotspot/port_guard.h"

#include <charconv>
#include <vector>

#include "core/clock.h"
#include "core/constants.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd {

namespace {

std::vector<std::string_view> words(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t start = text.find_first_not_of(blanks);
        if (start == std::string_view::npos) return out;
        text.remove_prefix(start);
        const std::size_t end = std::min(text.find_first_of(blanks), text.size());
        out.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{}) return std::nullopt;
    return value;
}

std::string rule(std::string_view flag) {
    return cat("iptables ", flag, " INPUT -i ", AP_INTERFACE, " -p tcp --dport 5555 -j DROP");
}

}  // namespace

bool support_window_open(const std::optional<std::string>& support_until,
                         std::string_view current_boot_id, std::uint64_t uptime) {
    if (!support_until) return false;
    const auto w = words(*support_until);
    if (w.size() < 2) return false;
    const auto deadline = parse_u64(w[1]);
    return deadline && w[0] == current_boot_id && uptime < *deadline;
}

void guard_port_5555(bool ap_up) {
    const bool window_open =
        support_window_open(read_trimmed(work_path("support_until")), boot_id(), uptime_secs());
    const bool present = run_quiet(cat(rule("-C"), " 2>/dev/null")).status == 0;
    if (ap_up || !window_open) {
        if (!present) run_quiet(rule("-I"));
    } else if (present) {
        run_quiet(cat(rule("-D"), " 2>/dev/null"));
    }
}

}  // namespace kelpd
