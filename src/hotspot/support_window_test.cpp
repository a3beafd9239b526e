#include "hotspot/support_window.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "hotspot/port_guard.h"
#include "testing/test_root.h"

namespace kelpd::hotspot::KELPD_TEST_FILE {
namespace {

using testkit::BOOT_ID;

TEST(SupportWindow, OpensForAnHourOfThisBoot) {
    testkit::TestRoot root;
    root.write("/proc/sys/kernel/random/boot_id", std::string(BOOT_ID) + "\n");
    root.write("/proc/uptime", "1000.73 900.00\n");

    open_support_window();

    EXPECT_EQ(root.read_work("support_until"), std::string(BOOT_ID) + " 4600");
    const auto file = core::read_trimmed(root.work("support_until"));
    EXPECT_EQ(root.log_messages(),
              std::vector<std::string>{"support access over Wi-Fi opened for 60 min"});
    EXPECT_TRUE(support_window_open(file, BOOT_ID, 4599));
    EXPECT_FALSE(support_window_open(file, BOOT_ID, 4600));
    EXPECT_FALSE(support_window_open(file, "0e0e0e0e-1111-4111-8111-111111111111", 1000));
}

TEST(SupportWindow, UnreadableKernelFilesLeaveAWindowThatCannotOpenOrEndsEarly) {
    testkit::TestRoot root;
    open_support_window();  // neither the boot id nor the uptime can be read
    const auto file = core::read_trimmed(root.work("support_until"));
    EXPECT_EQ(file, "3600");
    EXPECT_FALSE(support_window_open(file, "", 0));
    // Uptime unreadable only: open until later readings reach 3600.
    EXPECT_TRUE(support_window_open(support_until_text(BOOT_ID, 0), BOOT_ID, 3599));
    EXPECT_FALSE(support_window_open(support_until_text(BOOT_ID, 0), BOOT_ID, 3600));
}

}  // namespace
}  // namespace kelpd::hotspot::KELPD_TEST_FILE
