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
    return core::pid_file_program_running(work_path("hostapd.pid"), "hostapd");
}

bool dnsmasq_running() {
    return core::pid_file_program_running(work_path("dnsmasq.pid"), "dnsmasq");
}

bool hostapd_listed() {
    const CommandResult pidof = run_quiet(str_cat(host_path(BUSYBOX), " pidof hostapd"));
    const std::string_view answer = trim(pidof.output);
    if (answer.empty() || core::is_pid_list(answer)) return !answer.empty();
    log_event(str_cat("no hotspot taken as running: pidof hostapd answered ", loggable(answer)));
    return false;
}

}  // namespace kelpd::hotspot
