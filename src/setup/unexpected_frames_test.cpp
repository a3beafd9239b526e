#include "setup/unexpected_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/strcat.h"
#include "testing/minute_budget.h"
#include "testing/test_root.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct Minute : testkit::MinuteBudget {
    Minute() : MinuteBudget(UNEXPECTED_FRAMES_PER_MINUTE, "(all sessions)") {}
};

long frame_lines(const Lines& log) {
    return std::count_if(log.begin(), log.end(),
                         [](const std::string& m) { return m.starts_with("<- "); });
}

void session(core::LogBudget& all, int frames, std::string_view peer) {
    UnexpectedFrames unexpected(all);
    for (int i = 0; i < frames; ++i) unexpected.frame([] { return std::string("<- ? (30583)"); });
    unexpected.end(peer);
}

// One noisy phone still says how much it sent past its share.
TEST(UnexpectedFrames, ASessionLogsItsShareThenItsCount) {
    testkit::TestRoot root;
    Minute minute;
    session(minute.budget, 70, "127.0.0.1:5000");
    const Lines log = root.log_messages();
    EXPECT_EQ(frame_lines(log), 64);
    EXPECT_EQ(log.back(), "6 more unexpected frame(s) not logged (127.0.0.1:5000)");
}

// Thousands of sessions of a few frames each, or of more than their share, log no more
// than the minute's share of all sessions, then one line of the count.
TEST(UnexpectedFrames, AllSessionsTogetherLogAMinutesShareThenTheirCount) {
    for (const int frames : {10, 70}) {
        SCOPED_TRACE(frames);
        testkit::TestRoot root;
        Minute minute;
        for (int s = 0; s < 3000; ++s)
            session(minute.budget, frames, core::str_cat("127.0.0.1:", s));
        const Lines during = root.log_messages();
        EXPECT_EQ(frame_lines(during), 64);
        EXPECT_LE(during.size(), 65u) << "a count line of the session that took the share";

        minute.now += 1min;
        session(minute.budget, 0, "127.0.0.1:1");
        const Lines after = root.log_messages();
        ASSERT_EQ(after.size(), during.size() + 1);
        EXPECT_EQ(after.back(), core::str_cat(3000 * frames - 64 - (frames > 64 ? frames - 64 : 0),
                                              " more (all sessions)"));
    }
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
