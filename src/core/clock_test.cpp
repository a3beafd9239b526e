#include "core/clock.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

TEST(UptimeSecs, WholeSecondsOrZero) {
    struct Case {
        const char* content;  // nullptr: no file
        std::uint64_t secs;
    } cases[] = {
        {"12345.67 54321.00\n", 12345},
        {nullptr, 0},
        {"abc.5 1.0", 0},
        {"", 0},
        {"18446744073709551615.00 0", 18446744073709551615u},
        {"-1.0 2", 0},
    };
    for (const Case& c : cases) {
        testkit::TestRoot root;
        if (c.content) root.write("/proc/uptime", c.content);
        EXPECT_EQ(uptime_secs(), c.secs) << (c.content ? c.content : "(missing)");
    }
}

TEST(BootId, TrimmedOrEmpty) {
    testkit::TestRoot root;
    EXPECT_EQ(boot_id(), "");
    root.write("/proc/sys/kernel/random/boot_id", "abc-123\n");
    EXPECT_EQ(boot_id(), "abc-123");
}

TEST(ReadTrimmed, TrimsBothEndsAndRejectsBadUtf8) {
    testkit::TestRoot root;
    root.write("/a", " 1\n");
    root.write("/b", "\xFF\n");
    EXPECT_EQ(read_trimmed(root.path() + "/a"), "1");
    EXPECT_EQ(read_trimmed(root.path() + "/b"), std::nullopt);
    EXPECT_EQ(read_trimmed(root.path() + "/missing"), std::nullopt);
}

TEST(SleepMs, ZeroReturnsAndSleepIsNotShort) {
    const MonoTime start = mono_now();
    sleep_ms(std::chrono::milliseconds(0));
    sleep_ms(std::chrono::milliseconds(20));
    EXPECT_GE(mono_now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
