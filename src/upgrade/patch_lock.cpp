#include "upgrade/patch_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/strcat.h"
#include "core/thread.h"
#include "core/unique_fd.h"

namespace kelpd {

struct RunLock::Keeper {
    std::string path;
    UniqueFd fd;  // kept open so the refresh touches our own file, never a later run's
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
};

namespace {

constexpr long NS_PER_SEC = 1'000'000'000;

void keep_fresh(const std::shared_ptr<RunLock::Keeper>& keeper, std::chrono::milliseconds every) {
    std::unique_lock lock(keeper->mutex);
    while (!keeper->released_cv.wait_for(lock, every, [&] { return keeper->released; })) {
        ::futimens(keeper->fd.get(), nullptr);
    }
}

void start_keeper(const std::shared_ptr<RunLock::Keeper>& keeper, std::chrono::milliseconds every) {
    auto started = start_thread("upgrade-lock", [keeper, every] { keep_fresh(keeper, every); });
    // The run goes on; only a run longer than the stale age could then be overtaken.
    if (!started) log_event(cat("cannot keep ", keeper->path, " fresh: ", started.error()));
}

}  // namespace

bool lock_is_stale(timespec mtime, timespec now) {
    const std::int64_t age_ns =
        (static_cast<std::int64_t>(now.tv_sec) - mtime.tv_sec) * NS_PER_SEC +
        (now.tv_nsec - mtime.tv_nsec);
    return age_ns > std::chrono::nanoseconds(LOCK_STALE_AFTER).count();
}

RunLock::RunLock(std::shared_ptr<Keeper> keeper) : keeper_(std::move(keeper)) {}

RunLock::~RunLock() {
    if (!keeper_) return;  // moved from
    {
        std::lock_guard lock(keeper_->mutex);
        keeper_->released = true;
    }
    keeper_->released_cv.notify_all();
    remove_file(keeper_->path);
}

std::optional<RunLock> acquire_run_lock(std::chrono::milliseconds refresh) {
    const std::string path = work_path(PATCH_LOCK_FILE);
    struct stat st {};
    timespec now{};
    if (::lstat(path.c_str(), &st) == 0 && ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
        lock_is_stale(st.st_mtim, now)) {
        remove_file(path);
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::nullopt;
    auto keeper = std::make_shared<RunLock::Keeper>();
    keeper->path = path;
    keeper->fd = std::move(fd);
    start_keeper(keeper, refresh);
    return RunLock(std::move(keeper));
}

}  // namespace kelpd
