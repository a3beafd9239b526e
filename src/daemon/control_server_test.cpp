#include "daemon/control_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/host_paths.h"
#include "setup/channel_registry.h"
#include "testing/socket_pair.h"
#include "testing/tcp_table_text.h"
#include "testing/test_root.h"

namespace kelpd::daemon::KELPD_TEST_FILE {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;

constexpr std::string_view MARKER = "/data/local/tmp/kelp/wifi_chosen";
const std::string RECONNECT_NO_CHANNEL =
    "reconnect asked but no phone channel is open; waiting for the phone to dial";

bool marker_exists() { return core::file_exists(core::host_path(MARKER)); }

// A registered channel opened `age` ago; the returned end sees it hung up.
core::UniqueFd open_channel(setup::SetupState& state, std::uint64_t number, seconds age) {
    auto [session_end, peer] = testkit::socket_pair();
    setup::register_channel(state, number, std::move(session_end), core::mono_now() - age);
    return std::move(peer);
}

bool hung_up(const core::UniqueFd& peer) {
    char byte;
    return ::recv(peer.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ControlRequest, OnlyTheLetterRIsAReconnect) {
    EXPECT_EQ(classify_control_byte('r'), ControlRequest::RECONNECT);
    // 0xF2 is 0x72, the letter r, with its top bit set, so a comparison of only seven bits would
    // fail here.
    for (std::optional<unsigned char> b : {std::optional<unsigned char>{}, {'R'}, {'\0'}, {0xF2}}) {
        EXPECT_EQ(classify_control_byte(b), ControlRequest::CAR_OFF);
    }
}

// The root has no programs: the tear-down's commands fail at once, its lines remain.
TEST(ControlRequest, CarOffTearsDownOnlyAnUpHotspot) {
    testkit::TestRoot root;
    DaemonState state;
    handle_control_request(state, ControlRequest::CAR_OFF);
    EXPECT_TRUE(root.log_messages().empty());
    state.hotspot.ap_up = true;
    handle_control_request(state, ControlRequest::CAR_OFF);
    const auto log = root.log_messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "car turned off (Bluetooth off); taking the AP down");
    EXPECT_EQ(log[1], "AP down, restoring client Wi-Fi");
    EXPECT_FALSE(state.hotspot.ap_up);
}

TEST(ControlRequest, ReconnectHangsUpChannelsOlderThanThirtySeconds) {
    testkit::TestRoot root;
    root.write(MARKER, "1");
    DaemonState state;
    const core::UniqueFd old_phone = open_channel(state.setup, 1, seconds(40));
    const core::UniqueFd new_phone = open_channel(state.setup, 2, seconds(10));
    handle_control_request(state, ControlRequest::RECONNECT);
    EXPECT_THAT(root.log_messages(),
                ElementsAre("Wireless AA opened from the launcher; ending the Wi-Fi pause",
                            "reconnect asked from the launcher; hanging up 1 phone channel(s) so "
                            "the phone re-dials"));
    EXPECT_FALSE(marker_exists());
    EXPECT_TRUE(hung_up(old_phone));
    EXPECT_FALSE(hung_up(new_phone)) << "its phone has only just dialled in";

    handle_control_request(state, ControlRequest::RECONNECT);  // only the young one is left
    EXPECT_EQ(root.log_messages().back(), RECONNECT_NO_CHANNEL);
    EXPECT_FALSE(hung_up(new_phone));
}

TEST(ControlRequest, ReconnectWhileWiredOrConnectedTouchesNothing) {
    for (const bool wired : {true, false}) {
        testkit::TestRoot root;
        root.write(MARKER, "1");
        if (wired) {
            root.write("/sys/bus/usb/devices/1-1/idVendor", "18d1\n");
        } else {
            root.write("/proc/net/tcp6", std::string(testkit::TCP6_HEADER) +
                                             testkit::tcp_line(1, testkit::V6_HEAD_UNIT + ":14A8",
                                                               testkit::V6_PHONE + ":C350", "01"));
        }
        DaemonState state;
        const core::UniqueFd phone = open_channel(state.setup, 1, seconds(40));
        handle_control_request(state, ControlRequest::RECONNECT);
        EXPECT_THAT(root.log_messages(),
                    ElementsAre(wired ? "reconnect asked while wired; nothing to do"
                                      : "reconnect asked but Android Auto is already connected; "
                                        "nothing to do"));
        EXPECT_TRUE(marker_exists()) << wired;
        EXPECT_FALSE(hung_up(phone)) << wired;
    }
}

}  // namespace
}  // namespace kelpd::daemon::KELPD_TEST_FILE
