#include "hotspot/dnsmasq.h"

#include <charconv>

#include "core/constants.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (res.ec != std::errc{}) return std::nullopt;  // overflow
    return pid;
}

bool dnsmasq_running() {
    const auto text = read_trimmed(work_path("dnsmasq.pid"));
    const auto pid = text ? parse_pid(*text) : std::nullopt;
    return pid && file_exists(host_path(cat("/proc/", *pid)));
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
