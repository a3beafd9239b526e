#include "hotspot/dnsmasq.h"

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace kelpd {
namespace {

TEST(DnsmasqPid, UnsignedThirtyTwoBitDecimal) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> pid;
    };
    const Case cases[] = {
        {"123", 123},
        {"+123", 123},
        {"007", 7},
        {"0", 0},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << c.text;
}

TEST(DnsmasqPid, RunningOnlyWhenThePidFileNamesALiveProcess) {
    struct Case {
        std::optional<std::string_view> pid_file;
        bool running;
    };
    const Case cases[] = {
        {"+123\n", true},  // /proc/123 exists, whatever that process is
        {"124", false},    // no such process: dnsmasq was killed, its pid file left
        {"0", false},      // /proc has no entry 0
        {"-5", false},    {"4294967296", false}, {"", false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        testing::TestRoot root;
        root.write("/proc/123/status", "Name:\tsomething\n");
        if (c.pid_file) root.write("/data/local/tmp/kelp/dnsmasq.pid", *c.pid_file);
        EXPECT_EQ(dnsmasq_running(), c.running) << c.pid_file.value_or("(no file)");
    }
}

}  // namespace
}  // namespace kelpd
