/*
 * Checks how a request byte is classified and what handle_control_request then does, without a
 * socket or a real hotspot. Recorder supplies the hooks, notes the actions in order and answers
 * from fields the test has set. The tests that handle a request first make a TestRoot, which holds
 * the marker file and the event log.
 */
#include "core/control_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/host_paths.h"
#include "testing/test_root.h"

namespace kelpd {
namespace {

using std::chrono::seconds;

constexpr std::string_view MARKER = "/data/local/tmp/kelp/wifi_chosen";

// Hooks that answer as told and record what the control port asks of them.
struct Recorder {
    bool wired = false;
    bool connected = false;
    std::size_t channels = 0;  // how many a hang-up finds
    std::vector<std::string> did;
    std::optional<MonoTime> cut_off;

    // The lambdas capture `this`, so the Recorder must outlive the hooks; fields changed after
    // this call still take effect.
    ControlHooks hooks() {
        return {[this] { return wired; }, [this] { return connected; },
                [this](DaemonState&, std::string_view reason, std::optional<MonoTime> t) {
                    did.push_back("hang_up " + std::string(reason));
                    cut_off = t;
                    return channels;
                },
                [this](DaemonState& state) {
                    did.push_back("tear_down");
                    state.ap_up = false;
                }};
    }
};

bool marker_exists() { return file_exists(host_path(MARKER)); }

TEST(ControlRequest, OnlyTheLetterRIsAReconnect) {
    EXPECT_EQ(classify_control_byte('r'), ControlRequest::kReconnect);
    // No byte at all, the capital letter, zero, and 0xF2, which is 'r' (0x72) with the top bit
    // set: the whole byte has to match.
    for (std::optional<unsigned char> b : {std::optional<unsigned char>{}, {'R'}, {'\0'}, {0xF2}}) {
        EXPECT_EQ(classify_control_byte(b), ControlRequest::kCarOff);
    }
}

TEST(ControlRequest, CarOffTearsDownOnlyAnUpHotspot) {
    testing::TestRoot root;  // for the event log
    DaemonState state;
    Recorder r;
    handle_control_request(state, r.hooks(), ControlRequest::kCarOff);
    EXPECT_TRUE(r.did.empty());
    state.ap_up = true;
    handle_control_request(state, r.hooks(), ControlRequest::kCarOff);
    EXPECT_EQ(r.did, std::vector<std::string>{"tear_down"});
}

TEST(ControlRequest, ReconnectHangsUpChannelsOlderThanThirtySeconds) {
    testing::TestRoot root;
    root.write(MARKER, "1");
    DaemonState state;
    Recorder r;
    // The handler reads the clock itself, so the cut-off can only be bracketed by one reading
    // before the call and one after it.
    const MonoTime before = mono_now();
    handle_control_request(state, r.hooks(), ControlRequest::kReconnect);
    const MonoTime after = mono_now();
    EXPECT_EQ(r.did, std::vector<std::string>{"hang_up reconnect asked from the launcher"});
    ASSERT_TRUE(r.cut_off);
    EXPECT_GE(*r.cut_off, before - seconds(30));
    EXPECT_LE(*r.cut_off, after - seconds(30));
    EXPECT_FALSE(marker_exists());
}

TEST(ControlRequest, ReconnectWhileWiredOrConnectedTouchesNothing) {
    for (const bool wired : {true, false}) {
        testing::TestRoot root;
        root.write(MARKER, "1");
        DaemonState state;
        Recorder r;
        // One round has only the cable and the other only the connection, so each alone must hold
        // the request back and leave the marker.
        r.wired = wired;
        r.connected = !wired;
        handle_control_request(state, r.hooks(), ControlRequest::kReconnect);
        EXPECT_TRUE(r.did.empty()) << wired;
        EXPECT_TRUE(marker_exists()) << wired;
    }
}

}  // namespace
}  // namespace kelpd
