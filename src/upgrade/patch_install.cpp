#include "upgrade/patch_install.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/constants.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/strcat.h"
#include "upgrade/patch_state.h"
#include "upgrade/script_output.h"

namespace kelpd {

namespace {

std::expected<void, std::string> write_patch_files(const std::string& dir, const PatchSet& set) {
    for (const auto& [name, text] : set) {
        // Deleted after the script, whatever happens: never worth a flush.
        if (!write_file(cat(dir, '/', name), text, 0666, Flush::NONE)) {
            const int err = errno;
            set_patch_state("error: cannot write the upgrade files");
            return std::unexpected(cat("write ", name, ": ", std::strerror(err)));
        }
    }
    return {};
}

// Root writes here: a link planted in its place must not carry the files elsewhere.
void make_patch_dir(const std::string& dir) {
    std::error_code ignored;
    if (std::filesystem::is_symlink(dir, ignored)) std::filesystem::remove(dir, ignored);
    std::filesystem::create_directories(dir, ignored);
}

// The directory itself stays when the script left files of its own in it.
void remove_patch_files(const std::string& dir) {
    for (std::string_view name : PATCH_FILES) remove_file(cat(dir, '/', name));
    std::error_code ignored;
    std::filesystem::remove(dir, ignored);
}

}  // namespace

std::expected<void, std::string> install_patch_set(const PatchSet& set) {
    const std::string dir = work_path(PATCH_DIR);
    make_patch_dir(dir);
    if (auto written = write_patch_files(dir, set); !written) return written;

    set_patch_state("applying", Flush::NONE);
    log_event("upgrade fetched for this car; applying");
    ScriptOutput output(work_path(PATCH_LOG_FILE));
    auto status =
        run_streamed(cat("SRC=", dir, " sh ", host_path(WORK_DIR), "/kelp.sh patch"),
                     [&](ChildOutput from, std::string_view bytes) { output.add(from, bytes); });
    if (!status) {
        // Not started: the system's error text stands for the output.
        output.add(ChildOutput::OUT, status.error().text);
        status = -1;
    }
    const std::optional<std::string> error_line = output.finish();
    remove_patch_files(dir);

    if (*status == 0) {
        set_patch_state("done");
        log_event("upgrade applied");
        return {};
    }
    const std::string detail = error_line.value_or("see patch.log");
    set_patch_state(cat("error: ", detail));
    return std::unexpected(cat("kelp.sh patch exited ", *status, ": ", detail));
}

}  // namespace kelpd
