#include "daemon/needs_restart.h"

#include "core/clock.h"
#include "core/host_paths.h"
#include "core/state_file.h"

namespace kelpd::daemon {

void write_needs_restart_file() {
    // Readable by everyone, as outside readers expect.
    core::write_state_file(core::work_path("needs_restart"), core::boot_id(),
                           {.mode = 0644, .mode_rule = core::FileMode::EXACT});
}

}  // namespace kelpd::daemon
