#include "androidauto/tcp_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "androidauto/patch_probe.h"
#include "androidauto/trigger_command.h"
#include "core/settings.h"
#include "core/strcat.h"
#include "testing/eventually.h"
#include "testing/fake_clock.h"
#include "testing/little_endian.h"
#include "testing/tcp_table_text.h"
#include "testing/test_root.h"

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testkit::tcp_line;
using testkit::V6_ANY;
using testkit::V6_HEAD_UNIT;
using testkit::V6_PHONE;

// Port 14A8 is 5288 in decimal and state 0A is a listener; tcp_line takes the local address before
// the remote one.
const std::string LISTENING = tcp_line(0, V6_ANY + ":14A8", V6_ANY + ":0000", "0A");
// State 01 on the same local port, with the phone at remote port C350 (50000): enough for
// aa_connected() even while LISTENING is in the table too.
const std::string PHONE = tcp_line(1, V6_HEAD_UNIT + ":14A8", V6_PHONE + ":C350", "01");

const std::string LISTENING_LINE = "Android Auto listening on TCP 5288";
const std::string IN_FLIGHT_LINE = "TCP mode trigger already in flight; waiting for Android Auto";

// A head unit whose Android Auto is patched, idle and not listening; its `am` only
// records its arguments. The test moves the TCP table as its fake time passes.
class TcpModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root.file("/system/bin"));
        std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
        const std::string word = core::start_service_word();
        const std::string am = "/system/bin/" + word.substr(0, word.find(' '));
        root.write(am, "#!/bin/sh\n{ printf '%s|' \"$@\"; echo; } >> \"$KELPD_ROOT/am.calls\"\n");
        std::filesystem::permissions(root.file(am), std::filesystem::perms::owner_all);
        set_patched(true);
        sockets({});
    }

    void set_patched(bool patched) {
        const core::PatchMarker m = core::patch_marker();
        root.write(m.path, std::string(m.offset, '\0') +
                               testkit::little_endian32(patched ? m.value : ~m.value));
    }

    void sockets(std::vector<std::string> lines) {
        std::string table(testkit::TCP6_HEADER);
        for (const auto& l : lines) table += l;
        root.write("/proc/net/tcp", testkit::TCP_HEADER);
        root.write("/proc/net/tcp6", table);
    }

    // Each call as "arg|arg|...|".
    std::vector<std::string> am_calls() const {
        // A file that does not exist reads as empty text, so a test without a trigger gets an
        // empty list.
        std::vector<std::string> calls;
        std::istringstream lines(root.read("/am.calls"));
        for (std::string line; std::getline(lines, line);) calls.push_back(line);
        return calls;
    }

    std::string expected_call() const {
        const std::string package = core::aa_package();
        const std::string word = core::start_service_word();
        return core::str_cat(word.substr(word.find(' ') + 1), "|-n|", package,
                             "/.AndroidAutoService|-a|", package, ".ui.", core::action_suffix(),
                             "|");
    }

    std::string trigger_line() const { return core::str_cat("$ ", trigger_command(), " -> 0"); }

    TriggerState trigger() const { return gate->peek(); }
    // The gate holds a mutex and cannot be assigned, so a new one replaces it.
    void start_with(TriggerState initial) { gate = std::make_unique<TriggerGate>(initial); }

    std::expected<void, std::string> ensure() { return ensure_tcp_mode(*gate, time.clock()); }

    testkit::TestRoot root;
    std::unique_ptr<TriggerGate> gate = std::make_unique<TriggerGate>();
    testkit::FakeClock time;
};

// The listening branch of the gate sets only the flag; the 100 s old trigger time must survive,
// since nothing was sent.
TEST_F(TcpModeTest, AlreadyListeningSetsFlagAndSendsNothing) {
    sockets({LISTENING});
    start_with({time.start() - 100s, false});

    EXPECT_TRUE(ensure().has_value());

    EXPECT_TRUE(trigger().triggered);
    EXPECT_EQ(trigger().triggered_at, time.start() - 100s);
    EXPECT_THAT(am_calls(), IsEmpty());
    EXPECT_THAT(root.log_messages(), IsEmpty());
}

// The port opens at the sixth 250 ms poll, hence exactly 1500 ms; the trigger time is the start
// because running the command takes no fake time.
TEST_F(TcpModeTest, FirstTriggerThenListening) {
    time.at(1500ms, [&] { sockets({LISTENING}); });

    EXPECT_TRUE(ensure().has_value());

    EXPECT_THAT(am_calls(), ElementsAre(expected_call()));
    EXPECT_THAT(root.log_messages(), ElementsAre(trigger_line(), LISTENING_LINE));
    EXPECT_TRUE(trigger().triggered);
    EXPECT_EQ(trigger().triggered_at, time.start());
    EXPECT_EQ(time.elapsed(), 1500ms);
}

// A trigger 10 s old is inside the 30 s window, which the gate checks before the flag, so this
// caller waits instead of being refused.
TEST_F(TcpModeTest, SecondCallerWithinWindowWaitsForTheFirstTrigger) {
    start_with({time.start() - 10s, true});
    time.at(5s, [&] { sockets({LISTENING}); });

    EXPECT_TRUE(ensure().has_value());

    EXPECT_THAT(am_calls(), IsEmpty());
    EXPECT_THAT(root.log_messages(), ElementsAre(IN_FLIGHT_LINE, LISTENING_LINE));
}

TEST_F(TcpModeTest, TriggerInFlightThatNeverFinishes) {
    start_with({time.start() - 10s, true});

    EXPECT_EQ(ensure(), std::unexpected("TCP mode trigger in flight did not finish"));

    // The wait lasts 30 s from this call, not from the trigger, which is 40 s old by then.
    EXPECT_EQ(time.elapsed(), 30s);
    EXPECT_THAT(am_calls(), IsEmpty());
    EXPECT_THAT(root.log_messages(), ElementsAre(IN_FLIGHT_LINE));
    EXPECT_TRUE(trigger().triggered);  // only the triggering session resets the state
    EXPECT_EQ(trigger().triggered_at, time.start() - 10s);
}

TEST_F(TcpModeTest, FlagSetBySessionLongAgoRefusesWithoutSending) {
    start_with({time.start() - 40s, true});

    EXPECT_EQ(ensure(), std::unexpected("TCP mode already triggered in this session"));

    EXPECT_THAT(am_calls(), IsEmpty());
    EXPECT_THAT(root.log_messages(),
                ElementsAre("TCP mode already triggered in this phone session; not re-sending "
                            "startservice"));
    EXPECT_EQ(time.sleeps(), 0);
    EXPECT_TRUE(trigger().triggered);
}

// The age is cut to whole seconds before the comparison: 29,999 ms counts as 29 and is in flight,
// 30 s is not. The first call uses up 30 s of fake time, so the second state is set relative to
// now().
TEST_F(TcpModeTest, InFlightWindowIsThirtyWholeSeconds) {
    start_with({time.start() - 29'999ms, true});
    ensure();
    EXPECT_EQ(root.log_messages().back(), IN_FLIGHT_LINE);

    start_with({time.now() - 30s, true});
    EXPECT_EQ(ensure(), std::unexpected("TCP mode already triggered in this session"));
}

// The trigger time alone blocks nothing once it is outside the window; only the flag would refuse.
TEST_F(TcpModeTest, OldFlagWithoutFlagSetTriggersAgain) {
    start_with({time.start() - 40s, false});
    time.at(250ms, [&] { sockets({LISTENING}); });

    EXPECT_TRUE(ensure().has_value());
    EXPECT_THAT(am_calls(), ElementsAre(expected_call()));
    EXPECT_EQ(trigger().triggered_at, time.start());
}

// The stale connection clears the old flag, which would otherwise refuse the session. A listener
// is present from the start, yet the wait ends only at 2 s, when the connection is gone.
TEST_F(TcpModeTest, StaleConnectionIsEndedAndOnlyAFreshListenerCounts) {
    sockets({LISTENING, PHONE});
    start_with({time.start() - 100s, true});  // left by the previous phone
    time.at(2s, [&] { sockets({LISTENING}); });

    EXPECT_TRUE(ensure().has_value());

    EXPECT_THAT(am_calls(), ElementsAre(expected_call()));
    EXPECT_THAT(root.log_messages(),
                ElementsAre("TCP 5288 still holds a session from before; ending it", trigger_line(),
                            LISTENING_LINE));
    EXPECT_EQ(time.elapsed(), 2s);
}

// The listener never goes away here; the remaining connection alone keeps the wait from
// succeeding, and the failure resets the gate.
TEST_F(TcpModeTest, StaleConnectionThatStaysFailsTheWait) {
    sockets({LISTENING, PHONE});

    EXPECT_EQ(ensure(), std::unexpected("Android Auto did not open TCP 5288"));
    EXPECT_EQ(time.elapsed(), 30s);
    EXPECT_FALSE(trigger().triggered);
    EXPECT_FALSE(trigger().triggered_at);
}

TEST_F(TcpModeTest, NoPortAfterThirtySecondsResetsSoTheNextSessionTriggers) {
    EXPECT_EQ(ensure(), std::unexpected("Android Auto did not open TCP 5288"));

    EXPECT_EQ(time.elapsed(), 30s);
    // 30 s in steps of 250 ms.
    EXPECT_EQ(time.sleeps(), 120);
    EXPECT_FALSE(trigger().triggered);
    EXPECT_FALSE(trigger().triggered_at);
    EXPECT_THAT(root.log_messages(), ElementsAre(trigger_line()));

    // Counted from the start of the test, so the port opens one second into the second session.
    // Without the reset, the flag would have refused that session.
    time.at(31s, [&] { sockets({LISTENING}); });
    EXPECT_TRUE(ensure().has_value());
    EXPECT_THAT(am_calls(), ElementsAre(expected_call(), expected_call()));
}

// Pins the order of the gate's checks: USB comes before everything, even a listening port, while
// the patch is checked only after the listener. An unpatched application that already listens is
// therefore accepted.
TEST_F(TcpModeTest, RefusalsThatSendNothing) {
    struct Case {
        const char* name;
        bool wired;
        bool patched;
        std::vector<std::string> sockets;
        std::expected<void, std::string> result;
    };
    const Case cases[] = {
        {"wired", true, true, {}, std::unexpected("phone is connected over USB; wired wins")},
        {"wired while listening",
         true,
         true,
         {LISTENING},
         std::unexpected("phone is connected over USB; wired wins")},
        {"not patched", false, false, {}, std::unexpected(std::string(NOT_PATCHED_REASON))},
        {"not patched, stale connection",
         false,
         false,
         {LISTENING, PHONE},
         std::unexpected(std::string(NOT_PATCHED_REASON))},
        {"not patched but listening", false, false, {LISTENING}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the device left by the previous case, which would make every later one wired.
        root.remove("/sys/bus/usb/devices");
        if (c.wired) root.write("/sys/bus/usb/devices/1-1/idVendor", "18d1\n");
        set_patched(c.patched);
        sockets(c.sockets);
        EXPECT_EQ(ensure(), c.result);
        EXPECT_THAT(am_calls(), IsEmpty());
        EXPECT_EQ(time.sleeps(), 0);
    }
}

TEST_F(TcpModeTest, ConcurrentSessionsSendOneTrigger) {
    std::expected<void, std::string> results[2];
    std::thread sessions[2];
    for (int i = 0; i < 2; ++i) {
        sessions[i] = std::thread([&, i] { results[i] = ensure_tcp_mode(*gate); });
    }
    // The port opens only once the second session has decided to wait for it.
    testkit::eventually(
        [&] { return std::ranges::count(root.log_messages(), IN_FLIGHT_LINE) > 0; });
    sockets({LISTENING});
    for (auto& s : sessions) s.join();

    EXPECT_THAT(root.log_messages(), ::testing::Contains(IN_FLIGHT_LINE))
        << "no second session waited";
    EXPECT_TRUE(results[0].has_value());
    EXPECT_TRUE(results[1].has_value());
    EXPECT_THAT(am_calls(), ElementsAre(expected_call()));
}

class EndSessionTest : public TcpModeTest {
  protected:
    void end() { end_wireless_session("Wi-Fi turned on in Settings", time.clock()); }
    const std::string ending_line =
        "Wi-Fi turned on in Settings; ending the wireless session inside Android Auto";
};

// Each half lacks one condition: first a patched application without a connection, then a
// connection without the patch.
TEST_F(EndSessionTest, NothingWithoutConnectionOrPatch) {
    sockets({LISTENING});
    end();
    set_patched(false);
    sockets({LISTENING, PHONE});
    end();

    EXPECT_THAT(root.log_messages(), IsEmpty());
    EXPECT_THAT(am_calls(), IsEmpty());
}

// The connection is tested before the first sleep and again after each 100 ms, so 300 ms costs
// three sleeps.
TEST_F(EndSessionTest, ConnectionGoneAfter300ms) {
    sockets({LISTENING, PHONE});
    time.at(300ms, [&] { sockets({LISTENING}); });

    end();

    EXPECT_THAT(am_calls(), ElementsAre(expected_call()));
    EXPECT_THAT(root.log_messages(), ElementsAre(ending_line, trigger_line()));
    EXPECT_EQ(time.sleeps(), 3);  // the fourth test saw it gone
}

TEST_F(EndSessionTest, ConnectionThatStaysIsReported) {
    sockets({LISTENING, PHONE});

    end();

    EXPECT_THAT(root.log_messages(),
                ElementsAre(ending_line, trigger_line(),
                            "wireless TCP session still open after the trigger"));
    // Ten sleeps of 100 ms make up the one second of watching.
    EXPECT_EQ(time.sleeps(), 10);
    EXPECT_FALSE(trigger().triggered);  // the state is not this operation's
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
