/*
 * Writes the value of boot_id() to a marker file and makes that file readable by every user.
 */
#include "setup/needs_restart.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd {

void write_needs_restart() {
    const std::string path = work_path("needs_restart");
    // When the write fails, the mode is left alone.
    if (!write_file(path, boot_id())) return;
    run_quiet(cat("chmod 644 ", path));
}

}  // namespace kelpd
