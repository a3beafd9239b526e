#include "core/log_budget.h"

#include <algorithm>
#include <utility>

#include "core/event_log.h"

namespace kelpd::core {

LogBudget::LogBudget(std::uint32_t lines_per_window, MonoClock::duration window,
                     std::function<std::string(std::uint64_t)> summary,
                     std::function<MonoTime()> now)
    : lines_per_window_(lines_per_window),
      window_(window),
      summary_(std::move(summary)),
      now_(std::move(now)) {}

bool LogBudget::log(const std::function<std::string()>& line, std::uint64_t count) {
    // The event log's lock is innermost, so lines may be logged under this one: the
    // summary then comes before the lines of the next window.
    const std::lock_guard hold(lock_);
    if (!take_locked(count)) return false;
    log_event(line());
    return true;
}

bool LogBudget::take(std::uint64_t count) {
    const std::lock_guard hold(lock_);
    return take_locked(count);
}

bool LogBudget::take_locked(std::uint64_t count) {
    roll(now_());
    if (used_ >= lines_per_window_) {
        skipped_ += count;
        return false;
    }
    ++used_;
    return true;
}

void LogBudget::skip(std::uint64_t count) {
    const std::lock_guard hold(lock_);
    roll(now_());
    skipped_ += count;
}

void LogBudget::roll(MonoTime now) {
    if (started_ && now - window_start_ < window_) return;
    if (skipped_ > 0) log_event(summary_(std::exchange(skipped_, 0)));
    started_ = true;
    window_start_ = now;
    used_ = 0;
}

bool LogShare::take() {
    if (lines_++ >= cap_) return false;
    const bool taken = all_.take();
    all_logged_ = all_logged_ && taken;
    return taken;
}

void LogShare::end(const std::function<std::string(std::uint64_t)>& line) {
    const std::uint64_t past = lines_ - std::min(lines_, cap_);
    if (past == 0) {
        all_.skip(0);  // lets the summary of an ended window out
    } else if (all_logged_) {
        log_event(line(past));
    } else {
        all_.skip(past);
    }
}

}  // namespace kelpd::core
