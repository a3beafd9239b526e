#include "setup/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/settings.h"
#include "setup/frame_writer.h"
#include "setup/message_ids.h"
#include "testing/eventually.h"
#include "testing/little_endian.h"
#include "testing/socket_pair.h"
#include "testing/test_root.h"

namespace kelpd {
namespace {

// A phone on USB, so every session is held without a word until its phone hangs up.
struct WiredHeadUnit {
    explicit WiredHeadUnit(bool aa_connected) {
        root.write("/sys/bus/usb/devices/1-1/idVendor", "18d1\n");
        std::string tcp = "  sl  local_address rem_address   st\n";
        if (aa_connected) tcp += "   0: 012BA8C0:14A8 0A2BA8C0:C350 01 00000000:00000000\n";
        root.write("/proc/net/tcp", tcp);
    }
    testing::TestRoot root;
};

struct HeldPhone {
    UniqueFd phone;
    std::thread session;

    void hang_up() {
        phone.reset();
        session.join();  // run_session returns after its end routine
    }
};

// What a session shares with the rest of the daemon.
struct Slices {
    SetupState setup;
    HotspotState hotspot;
    TriggerGate gate;
};

HeldPhone dial(Slices& state) {
    auto [phone, daemon_side] = testing::socket_pair();
    return {std::move(phone), std::thread(run_session, std::ref(state.setup), std::ref(state.hotspot),
                                          std::ref(state.gate), std::move(daemon_side))};
}

void wait_for_sessions(const Slices& state, std::uint32_t n) {
    ASSERT_TRUE(testing::eventually([&] { return state.setup.live_sessions == n; }))
        << "sessions did not start";
}

TEST(SessionEnd, OnlyTheLastSessionClearsTheTriggerFlagAndOnlyWhileAndroidAutoIsIdle) {
    struct Case {
        const char* name;
        bool aa_connected;
        int sessions;
        std::vector<bool> triggered_after_each_end;
    };
    const Case cases[] = {
        {"one session, Android Auto idle", false, 1, {false}},
        {"one session, a phone on Android Auto", true, 1, {true}},
        {"two sessions, Android Auto idle", false, 2, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WiredHeadUnit unit(c.aa_connected);
        const MonoTime at = mono_now();
        Slices state{.gate = TriggerGate({at, true})};
        std::vector<HeldPhone> phones;
        for (int i = 0; i < c.sessions; ++i) phones.push_back(dial(state));
        wait_for_sessions(state, c.sessions);

        for (std::size_t i = 0; i < phones.size(); ++i) {
            phones[i].hang_up();
            EXPECT_EQ(state.gate.peek().triggered, c.triggered_after_each_end[i]) << "after end " << i + 1;
        }
        EXPECT_EQ(state.gate.peek().triggered_at, at) << "the time is left as it is";
        EXPECT_EQ(state.setup.live_sessions, 0u);
        EXPECT_TRUE(state.setup.phone_channels.value.empty());
    }
}

TEST(SessionEnd, RemovesItsChannelAlsoWhenTheCounterHasWrappedToZero) {
    WiredHeadUnit unit(false);
    Slices state;
    state.setup.next_channel_id = 0;
    HeldPhone phone = dial(state);
    wait_for_sessions(state, 1);
    phone.hang_up();
    EXPECT_TRUE(state.setup.phone_channels.value.empty());
    EXPECT_EQ(state.setup.next_channel_id, 1u);
}

// The first phone gets as far as the bring-up, which fails after the radio was touched:
// hostapd.conf cannot be written, a folder stands in its place. A second phone's bring-up
// waits for ap_lock meanwhile; whatever it then brings up must not be torn down behind it,
// so the failed hotspot must be down by the time ap_lock comes free.
TEST(SessionBringUp, AFailedBringUpIsDownBeforeAnotherBringUpCanTakeApLock) {
    testing::TestRoot root;
    const PatchMarker m = patch_marker();
    root.write(m.path, std::string(m.offset, '\0') + testing::little_endian32(m.value));
    root.write("/sys/class/ieee80211/phy0/macaddress", "02:00:00:00:c3:7e\n");
    std::filesystem::create_directories(root.work("hostapd.conf"));
    Slices state;
    std::mutex& ap_lock = state.hotspot.ap_lock;

    // The second phone's bring-up, standing ready: it takes ap_lock the moment the first
    // phone's bring-up lets it go.
    std::optional<bool> up_when_free;
    std::thread second([&] {
        const MonoTime deadline = mono_now() + std::chrono::seconds(10);
        while (ap_lock.try_lock()) {
            ap_lock.unlock();
            if (mono_now() > deadline) return;
            std::this_thread::yield();
        }
        while (!ap_lock.try_lock()) {
        }
        up_when_free = state.hotspot.ap_up.load();
        ap_lock.unlock();
    });
    auto [phone, daemon_side] = testing::socket_pair();
    EXPECT_TRUE(send_frame(phone.get(), INFO_REQUEST, ""));  // no version wait
    run_session(state.setup, state.hotspot, state.gate, std::move(daemon_side));
    second.join();

    ASSERT_TRUE(up_when_free.has_value()) << "the bring-up never took ap_lock";
    EXPECT_FALSE(*up_when_free) << "ap_lock came free with the failed hotspot still up";
    EXPECT_FALSE(state.hotspot.ap_up);
    EXPECT_EQ(root.log_messages().back(),
              "cannot serve phone: write hostapd.conf: Is a directory");
}

}  // namespace
}  // namespace kelpd
