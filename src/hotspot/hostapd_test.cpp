#include "hotspot/hostapd.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "testing/descriptors_exhausted.h"
#include "testing/test_root.h"

namespace kelpd::hotspot::KELPD_TEST_FILE {
namespace {

constexpr std::string_view CONFIG_20 =
    "interface=wlan0\n"
    "driver=nl80211\n"
    "ctrl_interface=/proc/self/fd/3/ctrl\n"
    "ssid=HondaAA-BBCC\n"
    "country_code=US\n"
    "ieee80211d=1\n"
    "hw_mode=a\n"
    "channel=149\n"
    "ieee80211n=1\n"
    "wmm_enabled=1\n"
    "dtim_period=1\n"
    "auth_algs=1\n"
    "wpa=2\n"
    "wpa_key_mgmt=WPA-PSK\n"
    "rsn_pairwise=CCMP\n"
    "wpa_passphrase=s3cret-pass\n";

const ApCredentials CREDS{"HondaAA-BBCC", "s3cret-pass", "00:11:22:AA:BB:CC"};

TEST(HostapdConfig, SixteenLinesAt20MhzAndTheHtCapabLineAt40) {
    ::unsetenv("KELPD_ROOT");
    // CONFIG_20 spells out /data/local/tmp/kelp, so this holds only with no other root in the
    // environment.
    EXPECT_EQ(hostapd_config(CREDS, false), CONFIG_20);
    // The channel stays 149 in both files; HT40+ asks for the secondary channel above it.
    EXPECT_EQ(hostapd_config(CREDS, true),
              std::string(CONFIG_20) + "ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]\n");
}

// hostapd finds its control folder through the working folder it is handed, never by a
// name that another user could make lead elsewhere.
TEST(HostapdConfig, ControlFolderIsReachedThroughTheHandedFolderUnderAnyRoot) {
    testkit::TestRoot root;
    EXPECT_NE(hostapd_config(CREDS, false).find("\nctrl_interface=/proc/self/fd/3/ctrl\n"),
              std::string::npos);
}

TEST(SecondaryChannel, FirstLineThatStartsWithTheKey) {
    struct Case {
        std::string_view output, line;
    };
    // The key must open the line: in the fifth case it follows "x_" and then a space, and neither
    // counts. Of two matches the first wins.
    const Case cases[] = {
        {"state=ENABLED\nchannel=149\nsecondary_channel=1\nieee80211n=1", "secondary_channel=1"},
        {"secondary_channel=0\nsecondary_channel=1", "secondary_channel=0"},
        {"state=ENABLED\nsecondary_channel=-1", "secondary_channel=-1"},
        {"state=ENABLED\nchannel=149", "secondary_channel=?"},
        {"x_secondary_channel=1\n secondary_channel=1", "secondary_channel=?"},
        {"", "secondary_channel=?"},
    };
    for (const Case& c : cases) EXPECT_EQ(secondary_channel_line(c.output), c.line) << c.output;
}

TEST(StartHostapd, UnwritableConfigIsReportedAndNothingWrittenThroughALink) {
    namespace fs = std::filesystem;
    const struct {
        void (*in_the_way)(const testkit::TestRoot&);
        const char* error;  // {root}: the test root's path
    } cases[] = {
        {[](const testkit::TestRoot& r) {
             fs::remove_all(r.work(""));
             r.write("/data/local/tmp/kelp", "");  // a missing folder would be made again
         },
         "write hostapd.conf: {root}/data/local/tmp/kelp is not a folder"},
        {[](const testkit::TestRoot& r) { fs::create_directory(r.work("hostapd.conf")); },
         "write hostapd.conf: Is a directory"},
        {[](const testkit::TestRoot& r) {
             r.write("/outside", "keep");
             fs::create_symlink(fs::path(r.path()) / "outside", r.work("hostapd.conf"));
         },
         "write hostapd.conf: a symbolic link"},
    };
    for (const auto& c : cases) {
        testkit::TestRoot root;
        c.in_the_way(root);
        const auto started =
            start_hostapd(CREDS, true, core::Clock{.sleep = [](std::chrono::milliseconds) {}});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), core::replace_all(c.error, "{root}", root.path()));
        EXPECT_EQ(root.read("/outside"), fs::exists(root.file("/outside")) ? "keep" : "");
    }
}

// A shell and nothing else: hostapd_cli is missing, which answers "not healthy".
TEST(ApHealth, AProbeThatCannotStartForWantOfDescriptorsIsNoAnswer) {
    testkit::TestRoot root;
    std::filesystem::create_directories(root.file("/system/bin"));
    std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
    EXPECT_EQ(probe_ap_healthy(), false);
    std::expected<bool, core::Error> health;
    {
        testkit::DescriptorsExhausted exhausted;
        health = probe_ap_healthy();
    }
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().text, "Too many open files");
    EXPECT_EQ(health.error().code, EMFILE);
    EXPECT_FALSE(ap_healthy());
}

}  // namespace
}  // namespace kelpd::hotspot::KELPD_TEST_FILE
