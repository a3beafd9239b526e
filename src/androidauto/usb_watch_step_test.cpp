#include "androidauto/usb_watch_step.h"

#include <gtest/gtest.h>

namespace kelpd {
namespace {

using std::chrono::milliseconds;
using Kind = UsbWatchAction::Kind;

const MonoTime t0 = MonoTime{} + std::chrono::hours(1);

TEST(UsbWatchStep, PlugInTakesOverOnlyWhileTheHotspotIsUp) {
    UsbWatchState s;
    EXPECT_EQ(usb_watch_step(s, true, false, t0).kind, Kind::kNone);
    EXPECT_TRUE(s.was_wired);
    EXPECT_EQ(usb_watch_step(s, true, true, t0).kind, Kind::kTakeOver);
}

TEST(UsbWatchStep, UnplugWithinGraceIsForgotten) {
    UsbWatchState s{true, {}};
    EXPECT_EQ(usb_watch_step(s, false, false, t0).kind, Kind::kNone);
    EXPECT_EQ(usb_watch_step(s, false, false, t0 + milliseconds(2000)).kind, Kind::kNone);
    EXPECT_EQ(usb_watch_step(s, true, false, t0 + milliseconds(2150)).kind, Kind::kNone);
    EXPECT_FALSE(s.unplugged_at);
    // The grace starts again at the next removal.
    EXPECT_EQ(usb_watch_step(s, false, false, t0 + milliseconds(4000)).kind, Kind::kNone);
    EXPECT_EQ(usb_watch_step(s, false, false, t0 + milliseconds(6900)).kind, Kind::kNone);
}

TEST(UsbWatchStep, UnplugBeyondGraceHangsUpOnceWithTheRemovalAsCutOff) {
    UsbWatchState s{true, {}};
    usb_watch_step(s, false, true, t0);
    EXPECT_EQ(usb_watch_step(s, false, true, t0 + milliseconds(2999)).kind, Kind::kNone);
    const UsbWatchAction a = usb_watch_step(s, false, true, t0 + milliseconds(3000));
    EXPECT_EQ(a.kind, Kind::kHangUp);
    EXPECT_EQ(a.unplugged_at, t0);
    EXPECT_FALSE(s.was_wired);
    EXPECT_EQ(usb_watch_step(s, false, true, t0 + milliseconds(9000)).kind, Kind::kNone);
}

TEST(UsbWatchStep, NeverWiredNeverActs) {
    UsbWatchState s;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(usb_watch_step(s, false, i % 2, t0 + milliseconds(150 * i)).kind, Kind::kNone);
    }
}

}  // namespace
}  // namespace kelpd
