#include "setup/unexpected_frames.h"

#include <chrono>

#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::setup {

core::LogBudget& unexpected_frames_of_all_sessions() {
    static core::LogBudget budget(
        UNEXPECTED_FRAMES_PER_MINUTE, std::chrono::minutes(1), [](std::uint64_t n) {
            return core::str_cat(n,
                                 " more unexpected frame(s) not logged (all "
                                 "sessions, past ",
                                 UNEXPECTED_FRAMES_PER_MINUTE, " a minute)");
        });
    return budget;
}

void UnexpectedFrames::frame(const std::function<std::string()>& line) {
    if (share_.take()) core::log_event(line());
}

void UnexpectedFrames::end(std::string_view peer) {
    share_.end([&](std::uint64_t past) {
        return core::str_cat(past, " more unexpected frame(s) not logged (", peer, ")");
    });
}

}  // namespace kelpd::setup
