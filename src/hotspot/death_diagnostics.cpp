#include "hotspot/death_diagnostics.h"

#include "core/constants.h"
#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd::hotspot {

void save_death_diagnostics(std::uint32_t n) {
    const std::string path = work_path(str_cat("apdeath_", n, ".txt"));
    log_event(str_cat("AP died (#", n, "); saving diagnostics to ", path));
    const std::string busybox = host_path(BUSYBOX);
    run_into_file(str_cat("(getprop init.svc.wpa_supplicant; cat ",
                          host_path(str_cat("/sys/class/net/", AP_INTERFACE, "/operstate")),
                          ";                  dmesg | ", busybox, " tail -40; logcat -d -v time | ",
                          busybox, " tail -200)"),
                  path, FileOutput::REPLACE);
}

}  // namespace kelpd::hotspot
