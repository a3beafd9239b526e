#include "upgrade/patch_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/strcat.h"
#include "core/thread.h"
#include "core/unique_fd.h"
#include "core/work_dir.h"

namespace kelpd::upgrade {

struct RunLock::Keeper {
    std::string path;
    core::UniqueFd fd;  // holds the flock; the refresh touches our own file, never a later run's
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
};

namespace {

constexpr long NS_PER_SEC = 1'000'000'000;
constexpr int TAKE_ATTEMPTS = 3;

// Every judgement of patch.lock and every change of its name (taking a free one, replacing
// a stale held one, deleting it on release) happens under a record lock on the file, which
// is separate from the flock that marks a live run: two callers that both find it free or
// stale cannot both act on it. Record locks are per process, so threads queue here first.
std::mutex in_process;

bool guard(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &range) == 0;
}

void unguard(int fd) {
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &range);
}

// The path still names the file behind `fd` (nobody deleted or replaced it meanwhile).
bool names_file(const std::string& path, int fd) {
    const core::FolderPath at = core::locate(path);
    struct stat at_path {};
    struct stat opened {};
    return ::fstatat(at.dir, at.rest.c_str(), &at_path, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && at_path.st_dev == opened.st_dev &&
           at_path.st_ino == opened.st_ino;
}

bool held_lock_is_stale(int fd) {
    struct stat st {};
    timespec now{};
    return ::fstat(fd, &st) == 0 && ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
           lock_is_stale(st.st_mtim, now);
}

enum class Take { TAKEN, BUSY, AGAIN };

// One look at patch.lock; `fd` is left holding the flock when it is taken.
Take take_once(const std::string& path, core::UniqueFd& fd) {
    const core::FolderPath at = core::locate(path);
    // Root's alone: a reader's record lock would keep it from being judged or deleted, and
    // every later run out.
    fd.reset(::openat(at.dir, at.rest.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Take::BUSY;
    if (!guard(fd.get())) return Take::BUSY;
    if (!names_file(path, fd.get())) return Take::AGAIN;  // closing drops the guard
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        ::futimens(fd.get(), nullptr);  // a fresh age, so that nobody takes a live run's lock
        ::fchmod(fd.get(), 0600);       // one left by an earlier version may be readable
        unguard(fd.get());
        return Take::TAKEN;
    }
    if (!held_lock_is_stale(fd.get())) return Take::BUSY;
    ::unlinkat(at.dir, at.rest.c_str(), 0);  // a hung run's: the next look creates a new one
    return Take::AGAIN;
}

void keep_fresh(const std::shared_ptr<RunLock::Keeper>& keeper, std::chrono::milliseconds every) {
    std::unique_lock lock(keeper->mutex);
    while (!keeper->released_cv.wait_for(lock, every, [&] { return keeper->released; })) {
        ::futimens(keeper->fd.get(), nullptr);
    }
}

void start_keeper(const std::shared_ptr<RunLock::Keeper>& keeper, std::chrono::milliseconds every) {
    auto started =
        core::start_thread("upgrade-lock", [keeper, every] { keep_fresh(keeper, every); });
    // The run goes on; only a run longer than the stale age could then be overtaken.
    if (!started)
        core::log_event(
            core::str_cat("cannot keep ", keeper->path, " fresh: ", started.error().text));
}

}  // namespace

bool lock_is_stale(timespec mtime, timespec now) {
    const std::int64_t age_ns =
        (static_cast<std::int64_t>(now.tv_sec) - mtime.tv_sec) * NS_PER_SEC +
        (now.tv_nsec - mtime.tv_nsec);
    return age_ns > std::chrono::nanoseconds(LOCK_STALE_AFTER).count();
}

RunLock::RunLock(std::shared_ptr<Keeper> keeper) : keeper_(std::move(keeper)) {}

int RunLock::fd() const { return keeper_->fd.get(); }

RunLock::~RunLock() {
    if (!keeper_) return;  // moved from
    {
        std::lock_guard lock(keeper_->mutex);
        keeper_->released = true;
    }
    keeper_->released_cv.notify_all();
    std::lock_guard queue(in_process);
    const int fd = keeper_->fd.get();
    // A hung run whose lock was replaced must not delete the new holder's file. Without the
    // guard the file stays; its flock is free once we close, so it is taken at once.
    if (guard(fd) && names_file(keeper_->path, fd)) core::remove_file(keeper_->path);
    keeper_->fd.reset();
}

std::optional<RunLock> acquire_run_lock(std::chrono::milliseconds refresh) {
    const std::string path = core::work_path(PATCH_LOCK_FILE);
    std::lock_guard queue(in_process);
    core::UniqueFd fd;
    for (int attempt = 0; attempt < TAKE_ATTEMPTS; ++attempt) {
        const Take take = take_once(path, fd);
        if (take == Take::BUSY) return std::nullopt;
        if (take == Take::AGAIN) continue;
        auto keeper = std::make_shared<RunLock::Keeper>();
        keeper->path = path;
        keeper->fd = std::move(fd);
        start_keeper(keeper, refresh);
        return RunLock(std::move(keeper));
    }
    return std::nullopt;
}

}  // namespace kelpd::upgrade
