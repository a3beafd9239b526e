#include "hotspot/dnsmasq.h"

#include "core/constants.h"
#include "core/host_paths.h"
#include "core/program_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"
#include "core/work_dir.h"
#include "hotspot/processes.h"

namespace kelpd::hotspot {

void ensure_dnsmasq() {
    if (dnsmasq_running()) return;
    core::clear_for_program(core::work_path("dnsmasq.pid"));
    core::clear_for_program(core::work_path("dnsmasq.leases"));
    // dnsmasq closes what it inherits, then opens both files before it detaches, which is
    // before the command returns: our own handle leads it to the folder.
    core::run_to_file(
        core::str_cat("dnsmasq --no-resolv --no-hosts --no-poll --bind-interfaces --interface=",
                      core::AP_INTERFACE,
                      " --except-interface=lo"
                      " --dhcp-range=192.168.43.10,192.168.43.60,255.255.255.0,12h"
                      " --dhcp-option=3 --dhcp-option=6 --dhcp-leasefile=",
                      core::launch_path("dnsmasq.leases"),
                      " --pid-file=", core::launch_path("dnsmasq.pid")),
        core::work_path("dnsmasq.log"));
}

}  // namespace kelpd::hotspot
