#include "setup/channel_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "testing/socket_pair.h"
#include "testing/test_root.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using std::chrono::seconds;

struct Channel {
    core::UniqueFd session_end;  // what the session reads from
    core::UniqueFd peer;
};

Channel open_channel(SetupState& state, std::uint64_t number, core::MonoTime opened_at) {
    auto [session_end, peer] = testkit::socket_pair();
    Channel c{std::move(session_end), std::move(peer)};
    register_channel(state, number, core::UniqueFd(::dup(c.session_end.get())), opened_at);
    return c;
}

// True when the session's side of the channel was shut down.
bool was_hung_up(const Channel& c) {
    char byte;
    // Zero means end of stream. An open, idle channel gives -1 at once, because MSG_DONTWAIT keeps
    // the call from blocking.
    return ::recv(c.session_end.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

std::size_t registered(SetupState& state) {
    return state.phone_channels.with([](auto& channels) { return channels.size(); });
}

TEST(HangUpChannels, OnlyChannelsOpenedBeforeTheCutOff) {
    testkit::TestRoot root;
    SetupState state;
    state.phone_memory.value = "PHONE-A";
    const core::MonoTime now = core::mono_now();
    Channel old = open_channel(state, 1, now - seconds(40));
    Channel mid = open_channel(state, 2, now - seconds(20));
    Channel young = open_channel(state, 3, now - seconds(5));

    EXPECT_EQ(hang_up_channels(state, "reconnect asked from the launcher", now - seconds(30)), 1u);

    EXPECT_TRUE(was_hung_up(old));
    EXPECT_FALSE(was_hung_up(mid));
    EXPECT_FALSE(was_hung_up(young));
    EXPECT_EQ(registered(state), 2u);
    EXPECT_EQ(state.phone_memory.value, std::nullopt);
    EXPECT_THAT(root.read("/data/local/tmp/kelp/kelpd.log"),
                ::testing::EndsWith("Z reconnect asked from the launcher; hanging up 1 phone "
                                    "channel(s) so the phone re-dials\n"));

    EXPECT_EQ(hang_up_channels(state, "Wi-Fi turned off", std::nullopt), 2u);
    EXPECT_TRUE(was_hung_up(mid) && was_hung_up(young));
    EXPECT_EQ(registered(state), 0u);
}

TEST(HangUpChannels, NothingOpenChangesNothing) {
    testkit::TestRoot root;
    SetupState state;
    state.phone_memory.value = "PHONE-A";
    Channel young = open_channel(state, 1, core::mono_now());
    EXPECT_EQ(hang_up_channels(state, "x", core::mono_now() - seconds(30)), 0u);
    EXPECT_EQ(state.phone_memory.value, "PHONE-A");
    EXPECT_EQ(root.read("/data/local/tmp/kelp/kelpd.log"), "");
}

TEST(UnregisterChannel, RemovesOnlyItsOwnNumber) {
    testkit::TestRoot root;
    SetupState state;
    Channel a = open_channel(state, 1, core::mono_now());
    Channel b = open_channel(state, 2, core::mono_now());
    unregister_channel(state, 1);
    unregister_channel(state, 1);  // already gone: nothing happens
    EXPECT_EQ(registered(state), 1u);
    EXPECT_EQ(state.phone_channels.value.front().number, 2u);
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
