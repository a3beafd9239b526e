#include "hotspot/port_guard.h"

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace kelpd::hotspot::KELPD_TEST_FILE {
namespace {

using testkit::BOOT_ID;

TEST(SupportWindow, OpenOnlyInTheBootThatOpenedItAndBeforeItsDeadline) {
    struct Case {
        std::optional<std::string> file;
        std::uint64_t uptime;
        bool open;
    };
    const std::string boot(BOOT_ID);
    // Fields split on a space or a tab, and words after the second are ignored. A lone "4600" is
    // taken as the boot id and leaves no deadline. The largest 64-bit number still parses; one
    // more fails and closes the window.
    const Case cases[] = {
        {boot + " 4600", 1000, true},
        {boot + " 4600", 4599, true},
        {boot + " 4600", 4600, false},  // the deadline itself is past
        {boot + "\t4600 more words", 1000, true},
        {"0e0e0e0e-1111-4111-8111-111111111111 4600", 1000, false},  // an earlier boot
        {"4600", 1000, false},                                       // boot id was unreadable
        {boot, 1000, false},
        {boot + " +4600", 1000, false},
        {boot + " 46x0", 1000, false},
        {boot + " 18446744073709551616", 1000, false},  // beyond 64 bits
        {boot + " 18446744073709551615", 1000, true},
        {"", 1000, false},
        {std::nullopt, 1000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support_window_open(c.file, BOOT_ID, c.uptime), c.open)
            << c.file.value_or("(no file)") << " at " << c.uptime;
    }
}

}  // namespace
}  // namespace kelpd::hotspot::KELPD_TEST_FILE
