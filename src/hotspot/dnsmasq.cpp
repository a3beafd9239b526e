#include "hotspot/dnsmasq.h"

#include <limits>

#include "core/constants.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto pid = parse_u64(text);
    if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

bool is_dnsmasq_cmdline(std::string_view cmdline) {
    const std::string_view program = cmdline.substr(0, cmdline.find('\0'));
    return program.ends_with("dnsmasq");
}

// The pid file outlives dnsmasq, and its number may come to name any other process.
bool dnsmasq_running() {
    const auto text = read_trimmed(work_path("dnsmasq.pid"));
    const auto pid = text ? parse_pid(*text) : std::nullopt;
    if (!pid) return false;
    const auto cmdline = read_file(host_path(cat("/proc/", *pid, "/cmdline")));
    return cmdline && is_dnsmasq_cmdline(*cmdline);
}

void ensure_dnsmasq() {
    if (dnsmasq_running()) return;
    run_to_file(
        cat("dnsmasq --no-resolv --no-hosts --no-poll --bind-interfaces --interface=", AP_INTERFACE,
            " --except-interface=lo"
            " --dhcp-range=192.168.43.10,192.168.43.60,255.255.255.0,12h"
            " --dhcp-option=3 --dhcp-option=6 --dhcp-leasefile=",
            host_path(WORK_DIR), "/dnsmasq.leases --pid-file=", work_path("dnsmasq.pid")),
        work_path("dnsmasq.log"));
}

}  // namespace kelpd
