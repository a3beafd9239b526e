#include "hotspot/dnsmasq.h"

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace kelpd::hotspot {
namespace {

TEST(DnsmasqPid, RunningOnlyWhenThePidFileNamesALiveDnsmasq) {
    using namespace std::string_view_literals;
    struct Case {
        std::optional<std::string_view> pid_file;
        bool running;
    };
    const Case cases[] = {
        {"+123\n", true},  // /proc/123 is dnsmasq
        {"125", true},     // by its full path
        {"124", false},    // no such process: dnsmasq was killed, its pid file left
        {"126", false},    // the pid was reused by another program
        {"127", false},    // "dnsmasq" only in a later argument
        {"128", false},    // a kernel thread: empty cmdline
        {"0", false},      // /proc has no entry 0
        {"-5", false},    {"4294967296", false}, {"", false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        testkit::TestRoot root;
        root.write("/proc/123/cmdline", "dnsmasq\0--no-resolv\0"sv);
        root.write("/proc/125/cmdline", "/system/bin/dnsmasq\0--no-hosts\0"sv);
        root.write("/proc/126/cmdline", "/system/bin/surfaceflinger\0"sv);
        root.write("/proc/127/cmdline", "sh\0-c\0dnsmasq\0"sv);
        root.write("/proc/128/cmdline", "");
        if (c.pid_file) root.write("/data/local/tmp/kelp/dnsmasq.pid", *c.pid_file);
        EXPECT_EQ(dnsmasq_running(), c.running) << c.pid_file.value_or("(no file)");
    }
}

}  // namespace
}  // namespace kelpd::hotspot
