#include "core/work_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/constants.h"
#include "core/host_paths.h"
#include "core/strcat.h"
#include "core/unique_fd.h"

namespace kelpd::core {

bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

namespace {

// Above the descriptors that are handed to programs (3 and up), so that handing one never
// lands on another.
constexpr int HANDLE_MIN_FD = 10;

// The handle's number stays the same for the whole process: a folder opened again (made
// again after a deletion, or a test's new root) is put in its place with dup3, so that a
// thread in the middle of a call sees the old folder or the new one, never a closed or
// reused number.
std::atomic<int> handle{-1};
std::atomic<bool> refused{true};
// Refused only because it could not be made or opened: worth another try.
std::atomic<bool> missing{true};
std::mutex opening;  // serialises the openings
// The host path the handle was opened for. A test gives each of its cases a root of its
// own: a path that differs is opened afresh at its first use.
std::mutex name_lock;
std::string opened_for;
// Apart from `opening`: a refusal's log line reaches the file calls, which ask for it.
std::mutex reason_lock;
std::string refusal_reason;

std::atomic<void (*)(std::string_view)> teller{nullptr};

void tell(std::string_view line) {
    if (auto* to = teller.load()) to(line);
}

uid_t our_uid() { return ::geteuid(); }

void make_parents(const std::string& path) {
    // Every command makes it: one call where it is there already, as it nearly always is.
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
    ::mkdir(path.c_str(), 0755);
}

struct Opened {
    UniqueFd fd;
    std::string refusal;  // why it is not used, after its name; empty when `fd` is ours to use
    bool quiet = false;   // a folder that cannot be made or opened: no attack to tell of
};

Opened open_checked(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        struct stat st {};
        if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &st) == 0) {
            // With O_DIRECTORY a link gives ENOTDIR too: ask what it is.
            return {{}, S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a folder"};
        }
        return {{}, str_cat(": ", std::strerror(err)), true};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {{}, str_cat(": ", std::strerror(errno)), true};
    if (!trusted_owner(st.st_uid)) return {{}, str_cat(" is owned by uid ", st.st_uid)};
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && st.st_uid == our_uid() &&
        ::fchmod(fd.get(), st.st_mode & 0755) != 0) {
        return {{}, " is writable by group or others"};
    }
    return {std::move(fd), ""};
}

void set_opened_for(const std::string& path) {
    std::lock_guard guard(name_lock);
    opened_for = path;
}

std::string current_name() {
    std::lock_guard guard(name_lock);
    return opened_for;
}

// Puts `fd` in the handle's place; under `opening`.
void install(UniqueFd fd, const std::string& path) {
    const int current = handle.load();
    if (current < 0) {
        handle = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, HANDLE_MIN_FD);
    } else {
        ::dup3(fd.get(), current, O_CLOEXEC);
    }
    set_opened_for(path);
    {
        std::lock_guard guard(reason_lock);
        refusal_reason.clear();
    }
    refused = handle.load() < 0;
    missing = false;
}

// The line to log once `opening` is released (a line's own write may look at the folder,
// and a thread writing one may be waiting for `opening`), or nothing.
std::optional<std::string> refuse(const std::string& path, const Opened& opened) {
    const std::string reason = str_cat(path, opened.refusal);
    {
        std::lock_guard guard(reason_lock);
        refusal_reason = reason;
    }
    refused = true;
    missing = opened.quiet;
    set_opened_for(path);
    if (opened.quiet) return std::nullopt;
    return str_cat(reason, "; kelpd keeps none of its files there");
}

bool folder_deleted(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

std::string_view folder_name_prefix(const std::string& folder, std::string_view path) {
    if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/')
        return {};
    return path.substr(folder.size() + 1);
}

// Opens `path` as the folder, made first when `make`; under `opening`. The line of a
// refusal, to log once the lock is released.
std::optional<std::string> open_locked(const std::string& path, bool make) {
    if (make) make_parents(path);
    Opened opened = open_checked(path);
    if (!opened.refusal.empty()) return refuse(path, opened);
    install(std::move(opened.fd), path);
    return std::nullopt;
}

void open_as(const std::string& path, bool make) {
    std::optional<std::string> line;
    {
        std::lock_guard guard(opening);
        line = open_locked(path, make);
    }
    if (line) tell(*line);
}

}  // namespace

void set_work_dir_teller(void (*to)(std::string_view line)) { teller = to; }

void open_work_dir() { open_as(host_path(WORK_DIR), true); }

int work_dir_fd() {
    // Opened afresh for a test's new root, and tried again while it could not be opened
    // (a start short of descriptors); refused for good only for what it is.
    const std::string folder = host_path(WORK_DIR);
    if (folder != current_name() || (refused && missing)) open_as(folder, false);
    return refused ? -1 : handle.load();
}

std::string work_dir_refusal() {
    std::lock_guard guard(reason_lock);
    return refused ? refusal_reason : std::string();
}

bool remake_work_dir() {
    std::optional<std::string> line;
    {
        std::lock_guard guard(opening);
        if (refused ? !missing : !folder_deleted(handle.load())) return false;
        line = open_locked(current_name(), true);
    }
    if (line) tell(*line);
    return work_dir_fd() >= 0;
}

FolderPath locate(const std::string& path) {
    const std::string folder = host_path(WORK_DIR);
    if (path == folder) return {work_dir_fd(), "."};
    const std::string_view rest = folder_name_prefix(folder, path);
    if (rest.empty()) return {AT_FDCWD, path};
    return {work_dir_fd(), std::string(rest)};
}

bool in_work_dir(const std::string& path) {
    const std::string_view rest = folder_name_prefix(host_path(WORK_DIR), path);
    return !rest.empty() && rest.find('/') == std::string_view::npos;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` leads to the folder of our handle.
bool leads_to_handle(const std::string& path, int flags) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(handle.load(), &opened) == 0 &&
           ::fstatat(AT_FDCWD, path.c_str(), &named, flags) == 0 && S_ISDIR(named.st_mode) &&
           same_file(opened, named);
}

std::atomic<bool> told_name_lost{false};

// One line when the name stops leading to our folder (moved, or replaced by someone), and
// again only after it led there once more.
void tell_whether_name_leads_here(const std::string& name, bool leads_here) {
    if (leads_here) {
        told_name_lost = false;
    } else if (!told_name_lost.exchange(true)) {
        tell(str_cat(name,
                     " no longer leads to the folder kelpd opened at its start (moved or "
                     "replaced); kelpd works on in that folder only"));
    }
}

// The folder as a path for the programs we start. Through /proc wherever this machine
// lets a process reach its descriptors there; where a policy hides /proc, by its name,
// and only while the name still leads to our folder (checked now, just before the
// start). Otherwise the /proc form, which leads nowhere: a moved or replaced WORK_DIR
// then makes the start fail.
std::string folder_for_programs(std::string through_proc) {
    const std::string name = current_name();
    const bool name_leads_here = leads_to_handle(name, AT_SYMLINK_NOFOLLOW);
    tell_whether_name_leads_here(name, name_leads_here);
    if (leads_to_handle(through_proc, 0) || !name_leads_here) return through_proc;
    return name;
}

}  // namespace

std::string handed_path(std::string_view name) {
    // Refused: the command that names it is not run (run_streamed).
    if (work_dir_fd() < 0) return str_cat(HANDED_WORK_DIR, '/', name);
    // Checked in this process: a program we start finds the same /proc.
    const std::string own = str_cat("/proc/self/fd/", handle.load());
    const std::string folder = folder_for_programs(own);
    return str_cat(folder == own ? std::string(HANDED_WORK_DIR) : folder, '/', name);
}

std::string launch_path(std::string_view name) {
    const std::string own = str_cat("/proc/", ::getpid(), "/fd/", work_dir_fd());
    return str_cat(work_dir_fd() < 0 ? own : folder_for_programs(own), '/', name);
}

std::string shown_paths(std::string_view text) {
    const std::string folder = host_path(WORK_DIR);
    const std::string launched = str_cat("/proc/", ::getpid(), "/fd/", handle.load());
    std::string out;
    while (!text.empty()) {
        std::size_t at = std::string_view::npos;
        std::size_t length = 0;
        for (std::string_view form :
             {std::string_view(HANDED_WORK_DIR), std::string_view(launched)}) {
            const std::size_t found = text.find(form);
            if (found < at) {
                at = found;
                length = form.size();
            }
        }
        if (at == std::string_view::npos) break;
        out.append(text.substr(0, at));
        out += folder;
        text.remove_prefix(at + length);
    }
    out.append(text);
    return out;
}

}  // namespace kelpd::core
