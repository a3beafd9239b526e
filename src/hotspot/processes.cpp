#include "hotspot/processes.h"

#include <limits>
#include <string>

#include "core/constants.h"
#include "core/escape.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/line_fields.h"
#include "core/shell_runner.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::hotspot {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto pid = parse_u64(text);
    if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

bool is_pid_list(std::string_view text) {
    bool any = false;
    for (std::string_view field = take_field(text); !field.empty(); field = take_field(text)) {
        if (field.starts_with('+') || !parse_pid(field)) return false;
        any = true;
    }
    return any;
}

bool pid_file_names_live(std::string_view name, std::string_view program) {
    const auto text = read_trimmed(work_path(name));
    const auto pid = text ? parse_pid(*text) : std::nullopt;
    if (!pid) return false;
    const auto cmdline = read_file(host_path(str_cat("/proc/", *pid, "/cmdline")));
    if (!cmdline) return false;
    const std::string_view first = std::string_view(*cmdline).substr(0, cmdline->find('\0'));
    return first.ends_with(program);
}

bool hostapd_alive() { return pid_file_names_live("hostapd.pid", "hostapd"); }

bool hostapd_listed() {
    const CommandResult pidof = run_quiet(str_cat(host_path(BUSYBOX), " pidof hostapd"));
    const std::string_view answer = trim(pidof.output);
    if (answer.empty() || is_pid_list(answer)) return !answer.empty();
    log_event(str_cat("no hotspot taken as running: pidof hostapd answered ", loggable(answer)));
    return false;
}

}  // namespace kelpd::hotspot
