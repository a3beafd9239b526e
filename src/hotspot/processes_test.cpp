#include "hotspot/processes.h"

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace kelpd::hotspot::KELPD_TEST_FILE {
namespace {

// Which pid counts is core's rule; each program is asked of its own file by its own name.
TEST(HotspotPidFiles, EachProgramIsFoundThroughItsOwnFile) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view hostapd_pid, dnsmasq_pid;
        bool hostapd, dnsmasq;
    };
    const Case cases[] = {
        {"321", "123", true, true},
        {"123", "321", false, false},
        {"321", "", true, false},
        {"", "123", false, true},
    };
    for (const Case& c : cases) {
        testkit::TestRoot root;
        root.write("/proc/321/cmdline", "/system/bin/hostapd\0-B\0"sv);
        root.write("/proc/123/cmdline", "dnsmasq\0--no-resolv\0"sv);
        root.write("/data/local/tmp/kelp/hostapd.pid", c.hostapd_pid);
        root.write("/data/local/tmp/kelp/dnsmasq.pid", c.dnsmasq_pid);
        EXPECT_EQ(hostapd_running(), c.hostapd) << c.hostapd_pid << " " << c.dnsmasq_pid;
        EXPECT_EQ(dnsmasq_running(), c.dnsmasq) << c.hostapd_pid << " " << c.dnsmasq_pid;
    }
}

}  // namespace
}  // namespace kelpd::hotspot::KELPD_TEST_FILE
