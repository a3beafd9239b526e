#include "upgrade/patch_state.h"

#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd {

bool upgrade_wanted() {
    const auto state = read_trimmed(work_path(PATCH_STATE_FILE));
    return state && *state != "done";
}

void set_patch_state(std::string_view text) {
    const std::string path = work_path(PATCH_STATE_FILE);
    // A state file that is not valid UTF-8 reads as no file at all, which would end the
    // retries; texts that came from outside (a store's error, script output) are repaired.
    write_file(path, cat(utf8_lossy(text), '\n'));
    run_quiet(cat("chmod 644 ", path));
}

}  // namespace kelpd
