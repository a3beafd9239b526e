#include "hotspot/ap_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/event_log.h"
#include "core/work_dir.h"
#include "testing/descriptors_exhausted.h"
#include "testing/eventually.h"
#include "testing/test_root.h"

namespace kelpd::hotspot::KELPD_TEST_FILE {
namespace {

// The root has no programs: every command fails at once, which these tests do not mind.

TEST(BringUp, RefusesAPassphraseThatWouldAddConfigLinesBeforeTouchingAnything) {
    testkit::TestRoot root;
    root.write("/data/local/tmp/kelp/ap.key", "password\nwpa=0");
    HotspotState state;
    const auto up = bring_up(state);
    ASSERT_FALSE(up);
    EXPECT_NE(up.error().text.find("contains a control character"), std::string::npos);
    EXPECT_FALSE(up.error().radio_touched);
    EXPECT_FALSE(std::filesystem::exists(root.work("hostapd.conf")));
    EXPECT_FALSE(state.ap_up);
    EXPECT_TRUE(root.log_messages().empty());
}

TEST(BringUp, LeavesAHotspotAsItIsWhenItsHealthCannotBeProbed) {
    testkit::TestRoot root;
    root.write("/sys/class/ieee80211/phy0/macaddress", "02:1a:11:f0:c3:7e\n");
    root.write("/data/local/tmp/kelp/ap.key", "stored-passphrase");
    std::filesystem::create_directories(root.file("/system/bin"));
    std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
    core::open_work_dir();  // as serve does at its start
    HotspotState state;
    state.ap_up = true;
    std::expected<ApCredentials, BringUpError> up;
    {
        // Files can still be read; the probe's programs cannot start.
        testkit::DescriptorsExhausted exhausted(1);
        up = bring_up(state);
    }
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().text, "cannot check the hotspot: Too many open files");
    EXPECT_FALSE(up.error().radio_touched) << "a caller would tear the hotspot down";
    EXPECT_TRUE(state.ap_up);
    EXPECT_TRUE(root.log_messages().empty()) << "the radio was rebuilt";
}

TEST(TearDownForExit, WaitsForAChangeUnderWayAndLetsNoneStartAfterIt) {
    testkit::TestRoot root;
    // Never destroyed, as in the process: its lock stays held.
    static HotspotState* const kept = new HotspotState;
    HotspotState& state = *kept;
    std::unique_lock under_way(state.ap_lock);
    std::thread last([&state] { tear_down_for_exit(state); });
    core::log_event("change under way ends");
    under_way.unlock();
    last.join();

    const auto log = root.log_messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "change under way ends");
    EXPECT_EQ(log[1], "AP down, restoring client Wi-Fi");
    EXPECT_FALSE(state.ap_lock.try_lock()) << "a bring-up or hand-back could start after it";
}

TEST(HandBack, ChangesNothingWhileAnotherChangeHoldsTheLock) {
    testkit::TestRoot root;
    HotspotState state;
    state.ap_up = true;
    const auto marker = root.work("wifi_chosen");
    std::unique_lock other(state.ap_lock);
    const core::Clock no_waits{.sleep = [](std::chrono::milliseconds) {}};
    const auto no_session = [] {};
    std::thread hand([&] { hand_back(state, no_session, no_waits); });

    // Nothing to wait for when it works, so the look is bounded.
    EXPECT_FALSE(testkit::eventually([&] { return std::filesystem::exists(marker); },
                                     std::chrono::milliseconds(200)))
        << "the pause began outside ap_lock";
    EXPECT_TRUE(root.log_messages().empty());
    other.unlock();
    hand.join();

    EXPECT_EQ(root.read_work("wifi_chosen"), "1");
    EXPECT_EQ(root.read_work("wifi_restore"), "1");
    EXPECT_FALSE(state.ap_up);
}

}  // namespace
}  // namespace kelpd::hotspot::KELPD_TEST_FILE
