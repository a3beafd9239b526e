#include "daemon/phone_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "core/clock.h"
#include "core/settings.h"
#include "setup/frame_writer.h"
#include "setup/message_ids.h"
#include "testing/eventually.h"
#include "testing/little_endian.h"
#include "testing/socket_pair.h"
#include "testing/test_root.h"

namespace kelpd::daemon::KELPD_TEST_FILE {
namespace {

// The first phone gets as far as the bring-up, which fails after the radio was touched:
// hostapd.conf cannot be written, a folder stands in its place. A second phone's bring-up
// waits for ap_lock meanwhile; whatever it then brings up must not be torn down behind it,
// so the failed hotspot must be down by the time ap_lock comes free.
TEST(PhoneSession, AFailedBringUpIsDownBeforeAnotherBringUpCanTakeApLock) {
    testkit::TestRoot root;
    const core::PatchMarker m = core::patch_marker();
    root.write(m.path, std::string(m.offset, '\0') + testkit::little_endian32(m.value));
    root.write("/sys/class/ieee80211/phy0/macaddress", "02:00:00:00:c3:7e\n");
    std::filesystem::create_directories(root.work("hostapd.conf"));
    DaemonState state;
    std::mutex& ap_lock = state.hotspot.ap_lock;

    // The second phone's bring-up, standing ready: it takes ap_lock the moment the first
    // phone's bring-up lets it go.
    std::optional<bool> up_when_free;
    std::thread second([&] {
        const core::MonoTime deadline = core::mono_now() + testkit::BOUND;
        while (ap_lock.try_lock()) {
            ap_lock.unlock();
            if (core::mono_now() > deadline) return;
            std::this_thread::yield();
        }
        while (!ap_lock.try_lock()) {
        }
        up_when_free = state.hotspot.ap_up.load();
        ap_lock.unlock();
    });
    auto [phone, daemon_side] = testkit::socket_pair();
    EXPECT_TRUE(setup::send_frame(phone.get(), setup::INFO_REQUEST, ""));  // no version wait
    phone_session(state, std::move(daemon_side));
    second.join();

    ASSERT_TRUE(up_when_free.has_value()) << "the bring-up never took ap_lock";
    EXPECT_FALSE(*up_when_free) << "ap_lock came free with the failed hotspot still up";
    EXPECT_FALSE(state.hotspot.ap_up);
    EXPECT_EQ(root.log_messages().back(), "cannot serve phone: write hostapd.conf: Is a directory");
}

}  // namespace
}  // namespace kelpd::daemon::KELPD_TEST_FILE
