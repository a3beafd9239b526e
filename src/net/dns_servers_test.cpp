#include "net/dns_servers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/strcat.h"
#include "testing/child_signals.h"
#include "testing/test_root.h"

namespace kelpd {
namespace {

using testing::TestRoot;

TEST(ServerList, PropertiesFirstThenTheFallbacksWithoutRepeats) {
    using Out = std::optional<std::string>;
    struct Case {
        std::vector<Out> outputs;
        std::vector<Ipv4> servers;
    };
    const Ipv4 ONE{1, 1, 1, 1}, GOOGLE{8, 8, 8, 8}, AP{192, 168, 43, 1};
    const Case cases[] = {
        {{Out(""), Out("192.168.43.1\n")}, {AP, ONE, GOOGLE}},
        {{Out("8.8.8.8\n"), Out("")}, {GOOGLE, ONE}},
        {{Out(" 192.168.43.1 "), Out("192.168.43.1")}, {AP, ONE, GOOGLE}},
        {{std::nullopt, Out("1.1.1.1")}, {ONE, GOOGLE}},
        {{Out("::1"), Out("0.0.0.0")}, {ONE, GOOGLE}},
        {{Out("192.168.043.1"), Out("192.168.43")}, {ONE, GOOGLE}},
        {{Out("192.168.43.1 8.8.4.4"), Out("256.1.1.1")}, {ONE, GOOGLE}},
        {{Out("\xff"), Out("10.0.0.1x")}, {ONE, GOOGLE}},
    };
    for (const Case& c : cases) EXPECT_EQ(server_list(c.outputs), c.servers);
}

TEST(ReadProperty, RunsTheToolWithoutAShell) {
    TestRoot root;
    // The argument would be split and expanded by a shell; here it arrives as one word.
    root.write("/system/bin/getprop", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\"\n");
    std::filesystem::permissions(root.file("/system/bin/getprop"),
                                 std::filesystem::perms::owner_all);
    EXPECT_EQ(read_property("net.dns1 $(id)"), "1|net.dns1 $(id)");
    root.remove("/system/bin/getprop");
    // Missing: not started, or (where exec failures are not reported, as under qemu) a
    // child that printed nothing. Either way no server comes from it.
    EXPECT_EQ(read_property("net.dns1").value_or(""), "");
}

// Started as every other child: the daemon's ignored SIGPIPE would keep a tool writing
// into our closed pipe from ending.
TEST(ReadProperty, TheToolStartsWithDefaultSignalsAndAnEmptyMask) {
    TestRoot root;
    root.write("/system/bin/getprop", cat("#!/bin/sh\n", testing::PRINT_SIGNALS, "\n"));
    std::filesystem::permissions(root.file("/system/bin/getprop"),
                                 std::filesystem::perms::owner_all);
    const testing::DaemonSignals daemon;
    EXPECT_EQ(read_property("net.dns1"), testing::DEFAULT_SIGNALS);
}

}  // namespace
}  // namespace kelpd
