#include "core/program_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "core/event_log.h"
#include "core/strcat.h"
#include "core/work_dir.h"

namespace kelpd::core {

namespace {

// What the name holds when it is not ours to hand to a program, or nothing.
std::string_view foreign(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return {};
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // A second name of a file elsewhere. A file of another owner with one name is only
    // written in our folder: the programs themselves hand their pid files to their user.
    if (st.st_nlink != 1) return "not kelpd's own file";
    return {};
}

}  // namespace

void clear_for_program(const std::string& path) {
    const FolderPath at = locate(path);
    struct stat st {};
    if (::fstatat(at.dir, at.rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const std::string_view what = foreign(st);
    if (what.empty() || ::unlinkat(at.dir, at.rest.c_str(), 0) != 0) return;
    log_event(str_cat(path, " was ", what, "; removed before a program writes it"));
}

}  // namespace kelpd::core
