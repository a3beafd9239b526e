#include "setup/session_bound.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "testing/socket_pair.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;

const core::MonoTime T0 = core::MonoTime{} + 1000h;
constexpr std::uint32_t RELAY = 1037;
constexpr std::uint32_t SHELL = 2000;

ChannelLook look(std::uint64_t number, int opened_s, core::PeerUid uid,
                 std::uint64_t announced = 0) {
    return {number, T0 + std::chrono::seconds(opened_s), uid, announced};
}

struct GiveWayCase {
    const char* name;
    std::vector<ChannelLook> channels;
    core::PeerUid newcomer;
    std::optional<std::uint64_t> gives_way;  // nothing: the newcomer
};

TEST(SessionBound, TheFloodingUidGivesWayOldestUnservedFirst) {
    const GiveWayCase cases[] = {
        {"oldest unserved of one uid",
         {look(1, 0, SHELL, 1), look(2, 1, SHELL), look(3, 2, SHELL)},
         SHELL,
         2},
        {"the relay's phone arriving pushes out the flood, not its own projecting phone",
         {look(1, 0, RELAY, 1), look(2, 1, SHELL), look(3, 2, SHELL)},
         RELAY,
         2},
        {"the relay's older unserved phone stays while the flood holds more",
         {look(1, 0, RELAY), look(2, 1, SHELL), look(3, 2, SHELL)},
         SHELL,
         2},
        {"the flood's served channels go before the newcomer is refused",
         {look(1, 0, SHELL, 1), look(2, 1, SHELL, 2), look(3, 2, SHELL, 3)},
         RELAY,
         1},
        {"a flood whose others are all served gives way itself",
         {look(1, 0, SHELL, 1), look(2, 1, SHELL, 2)},
         SHELL,
         std::nullopt},
        {"the last announced never gives way", {look(1, 0, RELAY, 4)}, RELAY, std::nullopt},
        // The flood's earlier connections are out of the registry, still winding down.
        {"a flood's newcomer only level with the relay's phone being served gives way itself",
         {look(1, 0, RELAY)},
         std::nullopt,
         std::nullopt},
        {"unknown uids are one crowd: oldest unserved first",
         {look(1, 0, std::nullopt, 1), look(2, 1, std::nullopt), look(3, 2, std::nullopt)},
         std::nullopt,
         2},
    };
    for (const GiveWayCase& c : cases) {
        EXPECT_EQ(choose_give_way(c.channels, c.newcomer), c.gives_way) << c.name;
    }
}

TEST(SessionBound, TheChannelThatGivesWayIsShutAndLeavesTheRegistry) {
    SetupState state;
    auto [kept_end, kept_peer] = testkit::socket_pair();
    auto [cut_end, cut_peer] = testkit::socket_pair();
    state.phone_channels.value.push_back({T0, 1, std::move(kept_end), RELAY, 1});
    state.phone_channels.value.push_back({T0 + 1s, 2, std::move(cut_end), SHELL, 0});

    EXPECT_TRUE(make_room(state, SHELL));
    ASSERT_EQ(state.phone_channels.value.size(), 1u);
    EXPECT_EQ(state.phone_channels.value[0].number, 1u);
    char byte;
    EXPECT_EQ(::recv(cut_peer.get(), &byte, 1, MSG_DONTWAIT), 0) << "shut down";
    EXPECT_FALSE(make_room(state, RELAY)) << "only the projecting phone is left";
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
