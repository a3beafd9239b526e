// A budget of log lines of one kind over the whole process, so that many sources together
// (one per phone session, say) cannot push the log's history out: at most so many lines in
// each window of time; what is not logged past that is counted, and one line tells the
// count once the window is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/clock.h"

namespace kelpd::core {

class LogBudget {
  public:
    // `summary` makes the line of a count not logged in a window.
    LogBudget(std::uint32_t lines_per_window, MonoClock::duration window,
              std::function<std::string(std::uint64_t)> summary,
              std::function<MonoTime()> now = mono_now);

    // Logs line() when this window has room, and says so; otherwise counts `count` not
    // logged (a line may stand for several events).
    bool log(const std::function<std::string()>& line, std::uint64_t count = 1);

    // Whether one more line fits this window (the caller then logs it); otherwise counts
    // `count` not logged.
    bool take(std::uint64_t count = 1);

    // Counts `count` not logged without offering a line; with 0, only lets an ended
    // window's summary out.
    void skip(std::uint64_t count);

  private:
    bool take_locked(std::uint64_t count);
    // Starts a new window once the current one is over, after its summary.
    void roll(MonoTime now);

    const std::uint32_t lines_per_window_;
    const MonoClock::duration window_;
    const std::function<std::string(std::uint64_t)> summary_;
    const std::function<MonoTime()> now_;
    std::mutex lock_;
    MonoTime window_start_{};
    bool started_ = false;
    std::uint32_t used_ = 0;
    std::uint64_t skipped_ = 0;
};

// One source's share of a budget (one connection's, say): at most `cap` lines, each also
// under the budget of all sources.
class LogShare {
  public:
    LogShare(LogBudget& all, std::uint64_t cap) : all_(all), cap_(cap) {}

    // Whether the next line may be logged.
    bool take();

    // At the source's end: the lines past its share are told by `line(count)` when the
    // budget of all let its whole share through, and counted there otherwise (its summary
    // then tells them).
    void end(const std::function<std::string(std::uint64_t)>& line);

  private:
    LogBudget& all_;
    const std::uint64_t cap_;
    std::uint64_t lines_ = 0;
    bool all_logged_ = true;
};

}  // namespace kelpd::core
