#include "net/system_property.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/strcat.h"
#include "testing/child_signals.h"
#include "testing/test_root.h"

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

using testkit::TestRoot;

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
    root.write("/system/bin/getprop", core::str_cat("#!/bin/sh\n", testkit::PRINT_SIGNALS, "\n"));
    std::filesystem::permissions(root.file("/system/bin/getprop"),
                                 std::filesystem::perms::owner_all);
    const testkit::DaemonSignals daemon;
    EXPECT_EQ(read_property("net.dns1"), testkit::DEFAULT_SIGNALS);
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
