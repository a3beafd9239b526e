#include "setup/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/socket_pair.h"
#include "testing/test_root.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

// Holds every phone without a word until it hangs up, as while a phone is on USB.
struct HoldingWorld final : SessionWorld {
    Approach approach(std::string_view) override { return Approach::HOLD_WIRED; }
    Admission admit(const AdmissionRequest&) override { return {}; }
    void last_session_ended() override { ++last_ends; }
    std::atomic<int> last_ends{0};
};

struct HeldPhone {
    core::UniqueFd phone;
    std::thread session;

    void hang_up() {
        phone.reset();
        session.join();  // run_session returns after its end routine
    }
};

HeldPhone dial(SetupState& state, SessionWorld& world) {
    auto [phone, daemon_side] = testkit::socket_pair();
    return {std::move(phone),
            std::thread([&state, &world, conn = std::move(daemon_side)]() mutable {
                run_session(state, world, std::move(conn));
            })};
}

void wait_for_sessions(const SetupState& state, std::uint32_t n) {
    ASSERT_TRUE(testkit::eventually([&] { return state.live_sessions == n; }))
        << "sessions did not start";
}

TEST(SessionEnd, OnlyTheLastSessionToEndTellsTheWorld) {
    testkit::TestRoot root;
    SetupState state;
    HoldingWorld world;
    std::vector<HeldPhone> phones;
    for (int i = 0; i < 2; ++i) phones.push_back(dial(state, world));
    wait_for_sessions(state, 2);

    phones[0].hang_up();
    EXPECT_EQ(world.last_ends, 0) << "another session is still live";
    phones[1].hang_up();
    EXPECT_EQ(world.last_ends, 1);
    EXPECT_EQ(state.live_sessions, 0u);
    EXPECT_TRUE(state.phone_channels.value.empty());
}

TEST(SessionEnd, RemovesItsChannelAlsoWhenTheCounterHasWrappedToZero) {
    testkit::TestRoot root;
    SetupState state;
    HoldingWorld world;
    state.next_channel_id = 0;
    HeldPhone phone = dial(state, world);
    wait_for_sessions(state, 1);
    phone.hang_up();
    EXPECT_TRUE(state.phone_channels.value.empty());
    EXPECT_EQ(state.next_channel_id, 1u);
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
