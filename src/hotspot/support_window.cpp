#include "hotspot/support_window.h"

#include "core/clock.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/state_file.h"
#include "core/strcat.h"

namespace kelpd::hotspot {

std::string support_until_text(std::string_view boot_id, std::uint64_t uptime) {
    return core::str_cat(boot_id, " ", uptime + std::chrono::seconds(SUPPORT_WINDOW).count());
}

void open_support_window() {
    core::write_state_file(core::work_path("support_until"),
                           support_until_text(core::boot_id(), core::uptime_secs()));
    core::log_event(core::str_cat("support access over Wi-Fi opened for ",
                                  std::chrono::minutes(SUPPORT_WINDOW).count(), " min"));
}

}  // namespace kelpd::hotspot
