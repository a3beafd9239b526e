#include "setup/unexpected_frames.h"

#include <chrono>

#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd {

LogBudget& unexpected_frames_of_all_sessions() {
    static LogBudget budget(UNEXPECTED_FRAMES_PER_MINUTE, std::chrono::minutes(1),
                            [](std::uint64_t n) {
                                return cat(n,
                                           " more unexpected frame(s) not logged (all "
                                           "sessions, past ",
                                           UNEXPECTED_FRAMES_PER_MINUTE, " a minute)");
                            });
    return budget;
}

void UnexpectedFrames::frame(const std::function<std::string()>& line) {
    if (frames_++ < UNEXPECTED_FRAMES_PER_SESSION) all_logged_ = all_.log(line) && all_logged_;
}

void UnexpectedFrames::end(std::string_view peer) {
    const std::uint64_t past =
        frames_ - std::min<std::uint64_t>(frames_, UNEXPECTED_FRAMES_PER_SESSION);
    if (past == 0) {
        all_.skip(0);  // lets the summary of an ended minute out
    } else if (all_logged_) {
        log_event(cat(past, " more unexpected frame(s) not logged (", peer, ")"));
    } else {
        // Its lines were cut by the budget of all sessions, which then tells its count too.
        all_.skip(past);
    }
}

}  // namespace kelpd
