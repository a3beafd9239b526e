#include "upgrade/patch_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/constants.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/work_dir.h"
#include "upgrade/patch_state.h"
#include "upgrade/script_output.h"

namespace kelpd::upgrade {

namespace {

std::expected<void, std::string> write_patch_files(const std::string& dir, const PatchSet& set) {
    for (const auto& [name, text] : set) {
        // Deleted after the script, whatever happens: never worth a flush.
        auto written = core::write_state_file(core::str_cat(dir, '/', name), text,
                                              {.flush = core::Flush::NONE});
        if (!written) {
            set_patch_state("error: cannot write the upgrade files");
            // The run's error is told in the system's words; a refused name (logged as
            // such) is one that the system does not permit.
            const core::Error& e = written.error();
            return std::unexpected(core::str_cat(
                "write ", name, ": ", core::is_refusal(e) ? std::strerror(EPERM) : e.text));
        }
    }
    return {};
}

// Root writes here: a link planted in its place must not carry the files elsewhere. The
// script installs what it finds here, so nobody else may write in it, whatever the umask
// we were started with (or that of the run that left it); a folder of another user's (one
// left from when WORK_DIR was not ours alone) is not used.
std::expected<void, std::string> make_patch_dir(const std::string& dir) {
    const core::FolderPath at = core::locate(dir);
    struct stat st {};
    if (::fstatat(at.dir, at.rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        ::unlinkat(at.dir, at.rest.c_str(), 0);
    }
    ::mkdirat(at.dir, at.rest.c_str(), 0700);
    if (::fstatat(at.dir, at.rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        !core::trusted_owner(st.st_uid)) {
        return std::unexpected(core::str_cat(dir, " is owned by uid ", st.st_uid, "; remove it"));
    }
    ::fchmodat(at.dir, at.rest.c_str(), 0700, 0);
    return {};
}

// The directory itself stays when the script left files of its own in it.
void remove_patch_files(const std::string& dir) {
    for (std::string_view name : PATCH_FILES) core::remove_file(core::str_cat(dir, '/', name));
    const core::FolderPath at = core::locate(dir);
    ::unlinkat(at.dir, at.rest.c_str(), AT_REMOVEDIR);
}

// The script runs as root, so it must be a file that only root could have written: a
// regular file in our folder, root's (or ours), that neither group nor others may write.
// A missing one is left to the shell, which says so in patch.log.
std::expected<void, std::string> check_patch_script() {
    const std::string path = core::work_path(PATCH_SCRIPT);
    const core::FolderPath at = core::locate(path);
    if (at.refused())
        return std::unexpected(core::str_cat("kelp.sh not run: ", core::work_dir_refusal()));
    struct stat st {};
    if (::fstatat(at.dir, at.rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    std::string why;
    if (S_ISLNK(st.st_mode)) {
        why = "is a symbolic link";
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else if (!core::trusted_owner(st.st_uid)) {
        why = core::str_cat("is owned by uid ", st.st_uid, ", not root");
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "is writable by group or others";
    } else {
        return {};
    }
    return std::unexpected(core::str_cat("kelp.sh not run: ", path, ' ', why));
}

}  // namespace

std::expected<void, std::string> install_patch_set(const PatchSet& set, int held_lock) {
    if (auto script = check_patch_script(); !script) {
        set_patch_state(core::str_cat("error: ", script.error()));
        return script;
    }
    const std::string dir = core::work_path(PATCH_DIR);
    if (auto made = make_patch_dir(dir); !made) {
        set_patch_state(core::str_cat("error: ", made.error()));
        return made;
    }
    if (auto written = write_patch_files(dir, set); !written) return written;

    set_patch_state("applying", core::Flush::NONE);
    core::log_event("upgrade fetched for this car; applying");
    ScriptOutput output(core::work_path(PATCH_LOG_FILE));
    // Through the folder's handle: a name moved or replaced since the check leads nowhere
    // else. The script is handed the run lock, so that a run killed while it runs leaves
    // the lock held until the script ends too.
    std::vector<int> handed;
    if (held_lock >= 0) handed.push_back(held_lock);
    auto status = core::run_streamed(
        core::str_cat("SRC=", core::handed_path(PATCH_DIR), " sh ", core::handed_path(PATCH_SCRIPT),
                      " patch"),
        [&](core::ChildOutput from, std::string_view bytes) { output.add(from, bytes); },
        std::move(handed));
    if (!status) {
        // Not started: the system's error text stands for the output.
        output.add(core::ChildOutput::OUT, status.error().text);
        status = -1;
    }
    const std::optional<std::string> error_line = output.finish();
    remove_patch_files(dir);

    if (*status == 0) {
        set_patch_state("done");
        core::log_event("upgrade applied");
        return {};
    }
    const std::string detail = error_line.value_or("see patch.log");
    set_patch_state(core::str_cat("error: ", detail));
    return std::unexpected(core::str_cat("kelp.sh patch exited ", *status, ": ", detail));
}

}  // namespace kelpd::upgrade
