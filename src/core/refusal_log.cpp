#include "core/refusal_log.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "core/event_log.h"

namespace kelpd::core {

namespace {

// What stands at a path: a refusal of the same identity is the same news.
struct FileIdentity {
    mode_t kind = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_mode & S_IFMT, st.st_dev, st.st_ino, st.st_size};
}

// The refused files last logged. The names are kelpd's own few, but nothing outside may
// grow this without end: past the bound it starts afresh (each line is told once more).
class LoggedRefusals {
  public:
    bool first_sight(const std::string& path, const FileIdentity& seen) {
        const std::lock_guard hold(lock_);
        auto [at, added] = logged_.try_emplace(path, seen);
        if (!added && at->second == seen) return false;
        at->second = seen;
        if (added && logged_.size() > MAX_PATHS) {
            logged_.clear();
            logged_.emplace(path, seen);
        }
        count_ = logged_.size();
        return true;
    }

    void forget(const std::string& path) {
        if (count_ == 0) return;  // the usual case: nothing was ever refused
        const std::lock_guard hold(lock_);
        logged_.erase(path);
        count_ = logged_.size();
    }

  private:
    static constexpr std::size_t MAX_PATHS = 256;
    std::mutex lock_;
    std::unordered_map<std::string, FileIdentity> logged_;
    std::atomic<std::size_t> count_{0};
};

LoggedRefusals logged_refusals;

}  // namespace

void log_if_refused(const std::string& path, const Error& e) {
    if (is_refusal(e) && logged_refusals.first_sight(path, identity_at(path))) {
        log_event(refusal_message(path, e));
    }
}

void forget_refusal(const std::string& path) { logged_refusals.forget(path); }

}  // namespace kelpd::core
