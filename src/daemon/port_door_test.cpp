#include "daemon/port_door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_root.h"

namespace kelpd::daemon::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(PortDoor, WithTheRelaysUidSetOnlyItGetsInAndASpellOfRefusalsIsOneLine) {
    testkit::TestRoot root;
    const core::MonoTime t = core::MonoTime{} + 1000h;
    PortDoor door("phone", "the relay", 1037);
    EXPECT_TRUE(door.admits(1037, t));
    EXPECT_FALSE(door.admits(2000, t));
    EXPECT_FALSE(door.admits(std::nullopt, t + 1s)) << "a peer whose uid is unknown";
    EXPECT_EQ(door.tell_spell(t + 1s), core::MonoClock::duration(2s));
    EXPECT_EQ(root.log_messages(), Lines{});

    EXPECT_EQ(door.tell_spell(t + 3s), std::nullopt);
    EXPECT_EQ(root.log_messages(),
              Lines{"refused 2 phone connection(s) not from the relay (uid 1037); the last "
                    "from uid ?"});
}

TEST(PortDoor, WithoutAUidSetEveryoneGetsIn) {
    testkit::TestRoot root;
    PortDoor door("control", "the launcher", std::nullopt);
    for (const core::PeerUid uid : {core::PeerUid(0), core::PeerUid(2000), core::PeerUid()}) {
        EXPECT_TRUE(door.admits(uid, core::mono_now()));
    }
    EXPECT_EQ(door.tell_spell(core::mono_now()), std::nullopt);
    EXPECT_EQ(root.log_messages(), Lines{});
}

}  // namespace
}  // namespace kelpd::daemon::KELPD_TEST_FILE
