#include "hotspot/death_diagnostics.h"

#include "core/constants.h"
#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd::hotspot {

void save_death_diagnostics(std::uint32_t n) {
    const std::string path = core::work_path(core::str_cat("apdeath_", n, ".txt"));
    core::log_event(core::str_cat("AP died (#", n, "); saving diagnostics to ", path));
    const std::string busybox = core::host_path(core::BUSYBOX);
    core::run_into_file(core::str_cat("(getprop init.svc.wpa_supplicant; cat ",
                                      core::host_path(core::str_cat(
                                          "/sys/class/net/", core::AP_INTERFACE, "/operstate")),
                                      ";                  dmesg | ", busybox,
                                      " tail -40; logcat -d -v time | ", busybox, " tail -200)"),
                        path, core::FileOutput::REPLACE);
}

}  // namespace kelpd::hotspot
