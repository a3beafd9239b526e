#include "upgrade/upgrade_retry_step.h"

#include <gtest/gtest.h>

#include <deque>

#include "testing/test_root.h"

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

using testkit::TestRoot;
using namespace std::chrono_literals;

// A clock that moves only when the round sleeps or a run takes its time, and a patch
// state and store whose answers the test lines up.
struct Scene {
    struct Run {
        std::chrono::milliseconds takes;
        std::expected<void, std::string> outcome;
    };
    std::chrono::milliseconds now{0};
    bool wanted = true;
    std::deque<Run> runs;
    std::vector<std::chrono::milliseconds> run_started_at;

    core::Clock clock() {
        return {[] { return core::MonoTime{}; },
                [this](std::chrono::milliseconds ms) { now += ms; }};
    }

    UpgradeRetryHooks hooks() {
        return {[this] { return wanted; },
                [this] {
                    run_started_at.push_back(now);
                    Run r = runs.front();
                    runs.pop_front();
                    now += r.takes;
                    if (r.outcome) wanted = false;  // a good run writes "done"
                    return r.outcome;
                }};
    }
};

TEST(UpgradeRetryStep, OneRunAndOneLineAMinuteAfterTheLastRunEndedUntilOneSucceeds) {
    TestRoot root;
    Scene scene;
    scene.runs = {
        {30s, std::unexpected("request failed: connection refused")},
        {5s, std::unexpected("another upgrade run is in progress")},
        {1s, {}},
    };
    for (int round = 0; round < 5; ++round) upgrade_retry_step(scene.clock(), scene.hooks());

    EXPECT_EQ(scene.run_started_at, (std::vector<std::chrono::milliseconds>{60s, 150s, 215s}));
    EXPECT_EQ(scene.now, 216s + 2 * 60s);
    EXPECT_EQ(root.log_messages(),
              (std::vector<std::string>{
                  "upgrade not applied yet: request failed: connection refused",
                  "upgrade not applied yet: another upgrade run is in progress",
              }));
}

TEST(UpgradeRetryStep, OutsideTextInTheReasonCannotForgeALogLine) {
    TestRoot root;
    Scene scene;
    scene.runs = {
        {0s, std::unexpected("kelp.sh patch exited 1: ERROR: x\n2026-01-01 forged\x1b[2J")}};
    upgrade_retry_step(scene.clock(), scene.hooks());
    EXPECT_EQ(root.log_messages(),
              std::vector<std::string>{"upgrade not applied yet: kelp.sh patch exited 1: ERROR: "
                                       "x\\n2026-01-01 forged\\u{1b}[2J"});
}

TEST(UpgradeRetryStep, NothingWantedNothingRunOrLogged) {
    TestRoot root;
    Scene scene;
    scene.wanted = false;
    for (int round = 0; round < 3; ++round) upgrade_retry_step(scene.clock(), scene.hooks());
    EXPECT_TRUE(scene.run_started_at.empty());
    EXPECT_EQ(scene.now, 180s);
    EXPECT_TRUE(root.log_messages().empty());
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
