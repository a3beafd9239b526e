#include "hotspot/port_guard.h"

#include "core/clock.h"
#include "core/constants.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/line_fields.h"
#include "core/shell_runner.h"
#include "core/strcat.h"
#include "core/text.h"
#include "hotspot/processes.h"

namespace kelpd::hotspot {

namespace {

std::string rule(std::string_view flag) {
    return core::str_cat("iptables ", flag, " INPUT -i ", core::AP_INTERFACE,
                         " -p tcp --dport 5555 -j DROP");
}

}  // namespace

bool support_window_open(const std::optional<std::string>& support_until,
                         std::string_view current_boot_id, std::uint64_t uptime) {
    if (!support_until) return false;
    std::string_view rest = *support_until;
    const std::string_view boot = core::take_field(rest);
    const auto deadline = core::parse_u64(core::take_field(rest));
    return deadline && boot == current_boot_id && uptime < *deadline;
}

bool hotspot_running(const HotspotState& hotspot) { return hotspot.ap_up || hostapd_running(); }

void guard_port_5555(bool ap_up) {
    const bool window_open = support_window_open(
        core::read_trimmed(core::work_path("support_until")), core::boot_id(), core::uptime_secs());
    const bool present = core::run_quiet(core::str_cat(rule("-C"), " 2>/dev/null")).status == 0;
    if (ap_up || !window_open) {
        if (!present) core::run_quiet(rule("-I"));
    } else if (present) {
        core::run_quiet(core::str_cat(rule("-D"), " 2>/dev/null"));
    }
}

}  // namespace kelpd::hotspot
