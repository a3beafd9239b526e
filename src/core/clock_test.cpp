/*
 * Checks uptime_secs against a folder of its own: the fixture points KELPD_ROOT at it, and each
 * case overwrites proc/uptime there.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"

namespace kelpd {
namespace {

class UptimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("KELPD_TEST_TMP");
        root_ = std::string(tmp ? tmp : "/tmp") + "/uptime_test";
        std::filesystem::create_directories(root_ + "/proc");
        ::setenv("KELPD_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KELPD_ROOT"); }

    std::string uptime_file() const { return root_ + "/proc/uptime"; }

    std::string root_;
};

TEST_F(UptimeTest, TakesWholeSecondsOfTheFirstNumber) {
    // The largest 64-bit value still passes, while one more falls back to 0. "up 5" has no dot, so
    // it is parsed whole and fails as a number.
    const struct {
        const char* content;
        std::uint64_t secs;
    } cases[] = {
        {"12345.67 98765.43\n", 12345},
        {"4294967296.50 1.00\n", 4294967296},  // past 32 bits
        {"18446744073709551615.00 1.00\n", 18446744073709551615u},
        {"18446744073709551616.00 1.00\n", 0},  // does not fit
        {"up 5\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(uptime_file(), c.content));
        EXPECT_EQ(uptime_secs(), c.secs) << c.content;
    }
}

TEST_F(UptimeTest, MissingFileGivesZero) {
    // TearDown leaves the folder in place, so an earlier test or run may have left the file
    // behind.
    remove_file(uptime_file());
    EXPECT_EQ(uptime_secs(), 0u);
}

}  // namespace
}  // namespace kelpd
