#include "androidauto/usb_watch_step.h"

#include <gtest/gtest.h>

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

using std::chrono::milliseconds;
using Kind = UsbWatchAction::Kind;

const core::MonoTime T0 = core::MonoTime{} + std::chrono::hours(1);

TEST(UsbWatchStep, PlugInTakesOverOnlyWhileTheHotspotIsUp) {
    UsbWatchState s;
    EXPECT_EQ(usb_watch_step(s, {true}, false, T0).kind, Kind::NONE);
    EXPECT_TRUE(s.was_wired);
    EXPECT_EQ(usb_watch_step(s, {true}, true, T0).kind, Kind::TAKE_OVER);
}

TEST(UsbWatchStep, UnplugWithinGraceIsForgotten) {
    UsbWatchState s{true, {}};
    EXPECT_EQ(usb_watch_step(s, {false}, false, T0).kind, Kind::NONE);
    EXPECT_EQ(usb_watch_step(s, {false}, false, T0 + milliseconds(2000)).kind, Kind::NONE);
    EXPECT_EQ(usb_watch_step(s, {true}, false, T0 + milliseconds(2150)).kind, Kind::NONE);
    EXPECT_FALSE(s.unplugged_at);
    // The grace starts again at the next removal.
    EXPECT_EQ(usb_watch_step(s, {false}, false, T0 + milliseconds(4000)).kind, Kind::NONE);
    EXPECT_EQ(usb_watch_step(s, {false}, false, T0 + milliseconds(6900)).kind, Kind::NONE);
}

TEST(UsbWatchStep, UnplugBeyondGraceHangsUpOnceWithTheRemovalAsCutOff) {
    UsbWatchState s{true, {}};
    usb_watch_step(s, {false}, true, T0);
    EXPECT_EQ(usb_watch_step(s, {false}, true, T0 + milliseconds(2999)).kind, Kind::NONE);
    const UsbWatchAction a = usb_watch_step(s, {false}, true, T0 + milliseconds(3000));
    EXPECT_EQ(a.kind, Kind::HANG_UP);
    EXPECT_EQ(a.unplugged_at, T0);
    EXPECT_FALSE(s.was_wired);
    EXPECT_EQ(usb_watch_step(s, {false}, true, T0 + milliseconds(9000)).kind, Kind::NONE);
}

// A phone that a session found on USB between two polls, gone again before the next:
// whether the watch never saw it, or saw it leave earlier and missed its return, the
// grace counts from the poll after the finding, and the cut-off holds the session's
// channel.
TEST(UsbWatchStep, APhoneFoundBetweenPollsIsGoneFromTheNextPoll) {
    const struct {
        const char* name;
        UsbWatchState before;
    } cases[] = {
        {"never seen", {false, {}, 7}},
        {"missed return", {true, T0 - milliseconds(2000), 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbWatchState s = c.before;
        const core::MonoTime next = T0 + milliseconds(150);
        EXPECT_EQ(usb_watch_step(s, {false, 8}, true, next).kind, Kind::NONE);
        EXPECT_EQ(usb_watch_step(s, {false, 8}, true, next + milliseconds(2999)).kind, Kind::NONE);
        const UsbWatchAction a = usb_watch_step(s, {false, 8}, true, next + milliseconds(3000));
        EXPECT_EQ(a.kind, Kind::HANG_UP);
        EXPECT_EQ(a.unplugged_at, next);
    }
}

TEST(UsbWatchStep, NeverWiredNeverActs) {
    UsbWatchState s;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(usb_watch_step(s, {false}, i % 2, T0 + milliseconds(150 * i)).kind, Kind::NONE);
    }
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
