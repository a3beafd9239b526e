#include "hotspot/processes.h"

#include <string>

#include "core/constants.h"
#include "core/escape.h"
#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/processes.h"
#include "core/shell_runner.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::hotspot {

bool hostapd_running() {
    return core::pid_file_program_running(core::work_path("hostapd.pid"), "hostapd");
}

bool dnsmasq_running() {
    return core::pid_file_program_running(core::work_path("dnsmasq.pid"), "dnsmasq");
}

bool hostapd_listed() {
    const core::CommandResult pidof =
        core::run_quiet(core::str_cat(core::host_path(core::BUSYBOX), " pidof hostapd"));
    const std::string_view answer = core::trim(pidof.output);
    if (answer.empty() || core::is_pid_list(answer)) return !answer.empty();
    core::log_event(core::str_cat("no hotspot taken as running: pidof hostapd answered ",
                                  core::loggable(answer)));
    return false;
}

}  // namespace kelpd::hotspot
