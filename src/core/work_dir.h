// The working folder. It lies in a folder that another user owns (the shell user's
// /data/local/tmp, without a sticky bit), who may rename it and put a folder or a link of
// their own in its place. So it is opened once, checked (a real folder of ours that
// nobody else may write), and from then on reached only through that handle, whatever
// its name comes to lead to: kelpd's own file calls go through the handle (openat and
// its kin), and the programs it starts are handed the folder as a descriptor and paths
// through it, never its name.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace kelpd::core {

// Where a started program finds the folder that it is handed (ChildSpec::work_dir): as
// its descriptor 3, so paths through /proc/self/fd/3 lead to the folder in that program
// itself, for as long as it runs.
inline constexpr int HANDED_WORK_DIR_FD = 3;
inline constexpr std::string_view HANDED_WORK_DIR = "/proc/self/fd/3";

// Where the folder's own lines go (its refusal, its name no longer leading to it). The
// event log, which writes its file through this folder, installs itself here; until then
// (or with nullptr) the lines are dropped.
void set_work_dir_teller(void (*tell)(std::string_view line));

// Creates WORK_DIR when missing (mode 0755), opens and checks it. A folder of ours that
// group or others may write is made 0755. A link, anything but a folder, or a folder of
// another user is refused with one log line naming the reason, and every file call in
// WORK_DIR then fails (EACCES): nothing is done in what someone else controls.
void open_work_dir();

// The handle of WORK_DIR, or -1 when it was refused (or not opened yet).
int work_dir_fd();

// Why WORK_DIR is not used, or the empty text while it is.
std::string work_dir_refusal();

// Called when a file could not be created in WORK_DIR because the folder is gone: one
// deleted while empty, or one that could not be made before, is made again (and checked
// as at start). A folder that was only moved is kept: its replacement is never followed.
// True when the handle changed.
bool remake_work_dir();

// A path that names something in WORK_DIR (the folder's name, a slash, then the rest)
// as the directory descriptor and the relative rest to hand to openat and its kin; any
// other path as AT_FDCWD and itself. `dir` is -1 (and the calls fail) while WORK_DIR
// is refused.
struct FolderPath {
    int dir;
    std::string rest;

    bool refused() const { return dir == -1; }
};
FolderPath locate(const std::string& path);

// Root, or the user kelpd runs as (root on a head unit): whom a file in WORK_DIR, the
// folder itself, or a program run from it may belong to.
bool trusted_owner(uid_t uid);

// `path` names a file directly in WORK_DIR.
bool in_work_dir(const std::string& path);

// The path of `name` in WORK_DIR for a program that is handed the folder.
std::string handed_path(std::string_view name);

// The path of `name` in WORK_DIR through this process's own handle, for a program that
// closes every descriptor it inherits and opens `name` only while it starts, before the
// call that starts it returns; it leads nowhere once this process has ended.
std::string launch_path(std::string_view name);

// `text` (a command line) with the handed and launch paths of the folder shown as its
// name, as the log tells it.
std::string shown_paths(std::string_view text);

}  // namespace kelpd::core
