#include "daemon/phone_road.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "androidauto/patch_probe.h"
#include "setup/messages.h"
#include "testing/test_root.h"

namespace kelpd::daemon::KELPD_TEST_FILE {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const hotspot::ApCredentials FRESH{"HondaAA-C37E", "fresh-passphrase", "02:00:00:00:C3:7E"};
constexpr const char* MARKER_UNREADABLE =
    "cannot read Android Auto's patch marker: Too many open files";
const hotspot::ApCredentials STORED{"HondaAA-C37E", "stored-passphrase", "02:00:00:00:C3:7E"};

// Canned observations; every probe and action is recorded in order.
struct FakeRoadWorld : RoadWorld {
    bool wired = false, connected = false, up = false, chosen = false;
    std::expected<bool, std::string> patched = true;
    std::expected<hotspot::ApCredentials, std::string> stored = STORED;
    androidauto::NetworkCheck network = androidauto::NetworkCheck::GRANTED;
    std::expected<hotspot::ApCredentials, std::string> bring_up_result = FRESH;
    // A default-constructed expected<void> holds success.
    std::expected<void, std::string> tcp_result;
    std::vector<std::string> did;

    bool aa_wired() override { return note("aa_wired"), wired; }
    bool aa_connected() override { return note("aa_connected"), connected; }
    bool ap_up() override { return note("ap_up"), up; }
    bool wifi_chosen() override { return note("wifi_chosen"), chosen; }
    std::expected<bool, std::string> aa_patched() override { return note("aa_patched"), patched; }
    androidauto::NetworkCheck aa_network_check() override {
        return note("aa_network_check"), network;
    }
    void write_needs_restart() override { note("write_needs_restart"); }
    std::expected<hotspot::ApCredentials, std::string> rejoin_hotspot() override {
        return note("rejoin_hotspot"), stored;
    }
    std::expected<hotspot::ApCredentials, std::string> bring_up() override {
        return note("bring_up"), bring_up_result;
    }
    std::expected<void, std::string> ensure_tcp_mode() override {
        return note("ensure_tcp_mode"), tcp_result;
    }
    void clear_trigger_flag() override { note("clear_trigger_flag"); }

    void note(std::string what) { did.push_back(std::move(what)); }
};

std::string info_of(const hotspot::ApCredentials& c) {
    return setup::build_info_response(c.ssid, c.key, c.bssid);
}

class PhoneRoadTest : public ::testing::Test {
  protected:
    testkit::TestRoot root;
    FakeRoadWorld world;
    // Declared after world because it keeps a reference to it.
    PhoneRoad road{world};
};

TEST_F(PhoneRoadTest, ANewPhoneIsRefusedAtTheFirstCheckThatFailsOrServed) {
    const std::vector<std::string> checks = {"aa_wired", "wifi_chosen", "aa_patched",
                                             "aa_network_check"};
    struct Case {
        const char* name;
        void (*set)(FakeRoadWorld&);
        const char* refusal;  // nullptr: served with the fresh credentials
        std::vector<std::string> after_checks;
        std::size_t checks_made = 4;
    };
    const Case cases[] = {
        {"wired",
         [](FakeRoadWorld& w) { w.wired = w.chosen = true, w.patched = false; },
         "phone is connected over USB; wired wins, leaving Wi-Fi alone",
         {},
         1},
        {"Wi-Fi pause",
         [](FakeRoadWorld& w) { w.chosen = true, w.patched = false; },
         "owner turned Wi-Fi on; leaving it alone until they turn it off",
         {},
         2},
        {"not patched",
         [](FakeRoadWorld& w) {
             w.patched = false, w.network = androidauto::NetworkCheck::MISSING;
         },
         androidauto::NOT_PATCHED_REASON.data(),
         {},
         3},
        {"patch marker unreadable",
         [](FakeRoadWorld& w) {
             w.patched = std::unexpected(std::string(MARKER_UNREADABLE));
             w.network = androidauto::NetworkCheck::MISSING;
         },
         MARKER_UNREADABLE,
         {},
         3},
        {"no network permission",
         [](FakeRoadWorld& w) { w.network = androidauto::NetworkCheck::MISSING; },
         "Android Auto has no network permission yet; the radio needs a restart",
         {"write_needs_restart"}},
        {"bring-up fails",
         [](FakeRoadWorld& w) { w.bring_up_result = std::unexpected("E"); },
         "E",
         {"bring_up"}},
        {"Android Auto does not listen",
         [](FakeRoadWorld& w) {
             w.tcp_result = std::unexpected("Android Auto did not open TCP 5288");
         },
         "Android Auto did not open TCP 5288",
         {"bring_up", "ensure_tcp_mode"}},
        {"served, Android Auto not running",
         [](FakeRoadWorld& w) { w.network = androidauto::NetworkCheck::NOT_RUNNING; },
         nullptr,
         {"bring_up", "ensure_tcp_mode"}},
        {"served", [](FakeRoadWorld&) {}, nullptr, {"bring_up", "ensure_tcp_mode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRoadWorld w;
        c.set(w);
        PhoneRoad r(w);

        const setup::Admission a = r.admit({.rehandshake = false, .phone_id = "PHONE-A"});

        std::vector<std::string> expected(checks.begin(), checks.begin() + c.checks_made);
        expected.insert(expected.end(), c.after_checks.begin(), c.after_checks.end());
        EXPECT_THAT(w.did, ElementsAreArray(expected));
        if (c.refusal) {
            EXPECT_EQ(a.kind, setup::Admission::REFUSE);
            EXPECT_EQ(a.refusal, c.refusal);
        } else {
            EXPECT_EQ(a.kind, setup::Admission::SERVE);
            EXPECT_EQ(a.info_response, info_of(FRESH));
        }
    }
    EXPECT_THAT(root.log_messages(), IsEmpty()) << "the session logs the refusal";
}

TEST_F(PhoneRoadTest, ARehandshakeServesTheProjectingPhoneAndHoldsAnother) {
    struct Case {
        const char* name;
        std::optional<std::string> phone_id, projecting;
        bool served;
    };
    const Case cases[] = {
        {"none projecting", "PHONE-B", std::nullopt, true},
        {"none projecting, no id", std::nullopt, std::nullopt, true},
        {"the projecting phone", "PHONE-A", "PHONE-A", true},
        {"another phone", "PHONE-B", "PHONE-A", false},
        {"a phone without id", std::nullopt, "PHONE-A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.did.clear();
        const setup::Admission a = road.admit({true, c.phone_id, c.projecting, "127.0.0.1:40000"});
        if (c.served) {
            EXPECT_EQ(a.kind, setup::Admission::SERVE);
            EXPECT_EQ(a.info_response, info_of(STORED));
            EXPECT_THAT(world.did, ElementsAre("rejoin_hotspot")) << "neither radio nor trigger";
        } else {
            EXPECT_EQ(a.kind, setup::Admission::HOLD);
            EXPECT_THAT(world.did, IsEmpty());
        }
    }
    EXPECT_THAT(root.log_messages(),
                ElementsAre("another phone (\u2026NE-B) while \u2026NE-A is projecting; leaving it "
                            "waiting (127.0.0.1:40000)",
                            "another phone (\u2026?) while \u2026NE-A is projecting; leaving it "
                            "waiting (127.0.0.1:40000)"));
}

TEST_F(PhoneRoadTest, ARehandshakeWithoutCredentialsIsRefusedWithTheFailure) {
    world.stored =
        std::unexpected("read /sys/class/ieee80211/phy0/macaddress: Too many open files");
    const setup::Admission a = road.admit({.rehandshake = true, .phone_id = "PHONE-A"});
    EXPECT_EQ(a.kind, setup::Admission::REFUSE);
    EXPECT_EQ(a.refusal, "read /sys/class/ieee80211/phy0/macaddress: Too many open files");
}

TEST_F(PhoneRoadTest, ApproachHoldsAWiredPhoneAndRehandshakesOnlyWithTheHotspotUp) {
    struct Case {
        const char* name;
        bool wired, connected, up;
        setup::Approach approach;
        std::vector<std::string> probes;
    };
    const Case cases[] = {
        {"wired", true, true, true, setup::Approach::HOLD_WIRED, {"aa_wired"}},
        {"connected, hotspot up",
         false,
         true,
         true,
         setup::Approach::REHANDSHAKE,
         {"aa_wired", "aa_connected", "ap_up"}},
        {"connected, hotspot down",
         false,
         true,
         false,
         setup::Approach::DECIDE,
         {"aa_wired", "aa_connected", "ap_up"}},
        {"idle: ap_up is not read",
         false,
         false,
         true,
         setup::Approach::DECIDE,
         {"aa_wired", "aa_connected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.did.clear();
        world.wired = c.wired, world.connected = c.connected, world.up = c.up;
        EXPECT_EQ(road.approach("127.0.0.1:40000"), c.approach);
        EXPECT_THAT(world.did, ElementsAreArray(c.probes));
    }
    EXPECT_THAT(root.log_messages(),
                ElementsAre("phone is connected over USB; wired wins, ignoring wireless request",
                            "Android Auto TCP 5288 already ESTABLISHED; re-handshaking without "
                            "touching Wi-Fi (127.0.0.1:40000)"));
}

TEST_F(PhoneRoadTest, TheLastSessionClearsTheTriggerFlagOnlyWhileAndroidAutoIsIdle) {
    world.connected = true;
    road.last_session_ended();
    EXPECT_THAT(world.did, ElementsAre("aa_connected"));

    world.connected = false;
    road.last_session_ended();
    // The record was not cleared in between, so the first aa_connected belongs to the earlier
    // call; only the second call goes on to clear the flag.
    EXPECT_THAT(world.did, ElementsAre("aa_connected", "aa_connected", "clear_trigger_flag"));
}

}  // namespace
}  // namespace kelpd::daemon::KELPD_TEST_FILE
