// The log lines of frames that a session did not expect. One noisy phone must not flush
// the log's history out, nor must many: a session logs at most 64 of them and says at its
// end how many more it had; all sessions together log at most 64 a minute, and past that
// one line a minute says how many frames were not logged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/log_budget.h"

namespace kelpd::setup {

inline constexpr std::uint32_t UNEXPECTED_FRAMES_PER_SESSION = 64;
inline constexpr std::uint32_t UNEXPECTED_FRAMES_PER_MINUTE = 64;

// The budget of all sessions of this process.
core::LogBudget& unexpected_frames_of_all_sessions();

// One session's share.
class UnexpectedFrames {
  public:
    explicit UnexpectedFrames(core::LogBudget& all = unexpected_frames_of_all_sessions())
        : share_(all, UNEXPECTED_FRAMES_PER_SESSION) {}

    // One frame, logged as line() while both this session and all sessions have room.
    void frame(const std::function<std::string()>& line);

    // At the session's end: "{} more unexpected frame(s) not logged ({})" with the count
    // past this session's share and `peer`, when the session logged its whole share.
    void end(std::string_view peer);

  private:
    core::LogShare share_;
};

}  // namespace kelpd::setup
