// The upgrade run lock, shared by the daemon and `patches` commands in other processes:
// the file patch.lock exists while a run holds it, and the run holds an advisory lock
// (flock) on it for its whole life, which it shares with the patch script it starts (the
// script holds the descriptor for as long as it runs, even past a killed run). A
// patch.lock whose advisory lock is free was left by a dead run and is taken at once. One
// still held but older than 900 s is taken to belong to a hung run; so that a live run is
// never taken for one, the holder touches the file every minute for as long as it holds
// it.
#pragma once

#include <time.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd::upgrade {

inline constexpr std::string_view PATCH_LOCK_FILE = "patch.lock";
inline constexpr std::chrono::seconds LOCK_STALE_AFTER{900};
inline constexpr std::chrono::milliseconds LOCK_REFRESH{60'000};

// A held run lock. Destroying it deletes patch.lock (a failed delete is ignored).
class RunLock {
  public:
    struct Keeper;

    explicit RunLock(std::shared_ptr<Keeper> keeper);
    RunLock(RunLock&& other) noexcept = default;
    RunLock& operator=(RunLock&&) = delete;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    // The descriptor that holds the flock; whoever is handed it holds the run with us.
    int fd() const;

  private:
    std::shared_ptr<Keeper> keeper_;
};

// Takes patch.lock: a free one whatever its age, a held one only once stale (replacing
// it). Nothing when another run holds it, another caller is taking it this instant, or it
// cannot be created. `refresh` is how often the holder touches it.
std::optional<RunLock> acquire_run_lock(std::chrono::milliseconds refresh = LOCK_REFRESH);

// A held lock last modified at `mtime` is stale at `now` (both wall-clock) when its age is
// strictly more than LOCK_STALE_AFTER; one modified in the future never is.
bool lock_is_stale(timespec mtime, timespec now);

}  // namespace kelpd::upgrade
