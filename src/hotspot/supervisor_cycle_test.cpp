#include "hotspot/supervisor_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace kelpd::hotspot::KELPD_TEST_FILE {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Canned observations; every action is recorded in order.
struct FakeWorld : SupervisorWorld {
    bool chosen = false, wpa = false, up = true, wired = false, backlog = false;
    bool connected = false, lock_busy = false;
    std::optional<bool> healthy = true;
    std::string wifi_on = "1";
    std::uint32_t sessions = 0;
    std::optional<core::MonoTime> last_up;
    std::vector<std::string> did;

    bool wifi_chosen() override { return chosen; }
    bool wpa_supplicant_running() override { return wpa; }
    std::string wifi_on_setting() override { return wifi_on; }
    bool ap_up() override { return up; }
    bool aa_wired() override { return wired; }
    bool aa_backlogged() override { return backlog; }
    std::uint32_t live_sessions() override { return sessions; }
    bool aa_connected() override { return connected; }
    bool ap_lock_busy() override { return lock_busy; }
    std::optional<core::MonoTime> ap_last_up() override { return last_up; }
    std::optional<bool> ap_healthy() override { return healthy; }

    void end_pause() override { did.push_back("end_pause"); }
    void restart_aa() override { did.push_back("restart_aa"); }
    void take_down_idle() override { did.push_back("take_down_idle"); }
    void hand_back() override { did.push_back("hand_back"); }
    // The number is recorded too, so that a test sees which death the cycle was counting.
    void save_diagnostics(std::uint32_t n) override {
        did.push_back("diagnostics " + std::to_string(n));
    }
    void give_up() override { did.push_back("give_up"); }
    void restart_ap() override { did.push_back("restart_ap"); }
};

class SupervisorCycle : public ::testing::Test {
  protected:
    void SetUp() override { world.sessions = 1; }  // not idle unless a test says so
    // The offset counts from t0, not from the cycle before: 0, 3, 6 are three cycles three seconds
    // apart.
    void cycle_at(seconds t) { supervisor_cycle(state, world, t0 + t); }

    core::MonoTime t0 = core::MonoTime{} + std::chrono::hours(1);
    SupervisorState state;
    FakeWorld world;
};

// The count goes 1 at 0 s, 0 at 3 s, 1 at 6 s and 2 at 9 s. Without the reset at 3 s the restart
// would already come at 6 s.
TEST_F(SupervisorCycle, TwoConsecutiveStrikesRestartTheApp) {
    world.backlog = true;
    cycle_at(seconds(0));
    EXPECT_EQ(state.strikes, 1u);
    world.backlog = false;
    cycle_at(seconds(3));  // a clean cycle starts the count again
    world.backlog = true;
    cycle_at(seconds(6));
    EXPECT_THAT(world.did, IsEmpty());
    cycle_at(seconds(9));
    EXPECT_THAT(world.did, ElementsAre("restart_aa"));
    EXPECT_EQ(state.strikes, 0u);
}

// Strikes count cycles and not seconds, so backlogs at 0 s and 60 s are two in a row. The same
// second cycle also reaches the 60 s idle limit, which fixes the order of the two actions.
TEST_F(SupervisorCycle, RestartOfTheAppGoesOnToTheIdleRuleWhichEndsTheCycle) {
    world.backlog = true;
    world.sessions = 0;
    cycle_at(seconds(0));
    world.healthy = false;  // not looked at: the idle take-down ends the cycle
    cycle_at(seconds(60));
    EXPECT_THAT(world.did, ElementsAre("restart_aa", "take_down_idle"));
}

// The limit itself counts as reached: 59 s is too early, 60 s is enough.
TEST_F(SupervisorCycle, IdleTakeDownAfterSixtySecondsOfNoPhone) {
    world.sessions = 0;
    cycle_at(seconds(0));
    cycle_at(seconds(59));
    EXPECT_THAT(world.did, IsEmpty());
    cycle_at(seconds(60));
    EXPECT_THAT(world.did, ElementsAre("take_down_idle"));
    // Cleared with the take-down, so that a later idle spell is timed from its own start.
    EXPECT_FALSE(state.idle_since);
}

// The session at 30 s and the bare connection at 33 s each clear the idle time. It starts anew at
// 36 s, so 95 s makes 59 s of idleness and 96 s makes 60.
TEST_F(SupervisorCycle, SessionOrConnectionInBetweenRestartsIdleTime) {
    world.sessions = 0;
    cycle_at(seconds(0));
    world.sessions = 1;
    cycle_at(seconds(30));
    world.sessions = 0;
    world.connected = true;
    cycle_at(seconds(33));
    world.connected = false;
    cycle_at(seconds(36));
    cycle_at(seconds(95));
    EXPECT_THAT(world.did, IsEmpty());
    cycle_at(seconds(96));
    EXPECT_THAT(world.did, ElementsAre("take_down_idle"));
}

// Two separate reasons hold the verdict back: 9 s since the bring-up is inside the 10 s grace, and
// at 12 s the lock is busy although no bring-up time is known.
TEST_F(SupervisorCycle, NoHealthVerdictWithinGraceOrWhileLockIsHeld) {
    world.healthy = false;
    world.last_up = t0;
    cycle_at(seconds(9));
    world.last_up.reset();
    world.lock_busy = true;
    cycle_at(seconds(12));
    EXPECT_THAT(world.did, IsEmpty());
    world.lock_busy = false;
    world.last_up = t0;
    // Earlier than the cycle before it, which does no harm here: the grace is measured from
    // last_up alone, and exactly 10 s is past it.
    cycle_at(seconds(10));
    EXPECT_THAT(world.did, ElementsAre("diagnostics 1", "restart_ap"));
}

TEST_F(SupervisorCycle, AHealthCheckThatCouldNotRunLeavesTheHotspotAsItIs) {
    world.healthy = std::nullopt;  // out of descriptors, say
    // With client Wi-Fi running, a failed check would lead to hand_back, so this shows that an
    // unknown result is not taken for a failed one.
    world.wpa = true;
    for (int i = 0; i < 3; ++i) cycle_at(seconds(3 * i));
    EXPECT_THAT(world.did, IsEmpty()) << "neither a death nor a hand-back";
    EXPECT_EQ(state.deaths, 0u);
}

// SUPERVISOR_MAX_DEATHS is 5, so deaths 1 to 5 are each answered with a restart and the sixth goes
// over the limit. Diagnostics are saved before the action each time, the last time included.
TEST_F(SupervisorCycle, SixthDeathGivesUpAndResetsTheCount) {
    world.healthy = false;
    for (int i = 0; i < 6; ++i) cycle_at(seconds(3 * i));
    EXPECT_THAT(world.did, ElementsAre("diagnostics 1", "restart_ap", "diagnostics 2", "restart_ap",
                                       "diagnostics 3", "restart_ap", "diagnostics 4", "restart_ap",
                                       "diagnostics 5", "restart_ap", "diagnostics 6", "give_up"));
    EXPECT_EQ(state.deaths, 0u);
}

// The last death is at 3 s, so 602 s is 599 s later and keeps the count, while 603 s is the full
// 600 s and clears it.
TEST_F(SupervisorCycle, DeathsForgottenSixHundredSecondsAfterTheLast) {
    world.healthy = false;
    cycle_at(seconds(0));
    cycle_at(seconds(3));
    world.healthy = true;
    cycle_at(seconds(602));
    EXPECT_EQ(state.deaths, 2u);
    cycle_at(seconds(603));
    EXPECT_EQ(state.deaths, 0u);
    world.healthy = false;
    cycle_at(seconds(606));
    EXPECT_EQ(world.did.back(), "restart_ap");
    // Numbered 1 and not 3: the two forgotten deaths no longer bring the limit nearer.
    EXPECT_EQ(world.did[world.did.size() - 2], "diagnostics 1");
}

// The second failed check finds wpa_supplicant running, so it is no death: neither diagnostics nor
// a restart follow, and the earlier death is dropped.
TEST_F(SupervisorCycle, ClientWifiOnWhileUpHandsBackAndClearsDeaths) {
    world.healthy = false;
    cycle_at(seconds(0));
    world.wpa = true;
    cycle_at(seconds(3));
    EXPECT_THAT(world.did, ElementsAre("diagnostics 1", "restart_ap", "hand_back"));
    EXPECT_EQ(state.deaths, 0u);
}

TEST_F(SupervisorCycle, PauseIgnoresEverythingUntilWifiIsOffInBothPlaces) {
    world.chosen = true;
    world.healthy = false;  // dead
    world.sessions = 0;     // idle
    world.backlog = true;   // hung
    state.deaths = 3;
    world.wpa = true;
    world.wifi_on = "0";
    // These cycles span 87 s, enough to pass the strike, idle and death limits if the pause let
    // any of those rules run.
    for (int i = 0; i < 30; ++i) cycle_at(seconds(3 * i));
    world.wpa = false;
    world.wifi_on = "1";
    // Now the process is gone but the setting still says on; the cycles above had it the other way
    // round. Either one alone keeps the pause.
    cycle_at(seconds(100));
    EXPECT_THAT(world.did, IsEmpty());
    EXPECT_EQ(state.deaths, 3u);  // counters keep their values while paused
    world.wifi_on = "0";
    cycle_at(seconds(103));
    // The cycle that ends the pause does nothing else, though the world still looks dead, idle and
    // hung.
    EXPECT_THAT(world.did, ElementsAre("end_pause"));
}

// Covers both ways to stand by, a wired Android Auto and a hotspot that is not up. The state is
// refilled in between, so that the second reset is seen on its own.
TEST_F(SupervisorCycle, StandingByResetsEverything) {
    // In field order: strikes, deaths, last_death, idle_since.
    state = {1, 4, t0, t0};
    world.wired = true;
    cycle_at(seconds(0));
    EXPECT_EQ(state.strikes + state.deaths, 0u);
    EXPECT_FALSE(state.last_death || state.idle_since);
    state = {1, 4, t0, t0};
    world.wired = false;
    world.up = false;
    cycle_at(seconds(0));
    EXPECT_EQ(state.strikes + state.deaths, 0u);
    EXPECT_THAT(world.did, IsEmpty());
}

}  // namespace
}  // namespace kelpd::hotspot::KELPD_TEST_FILE
