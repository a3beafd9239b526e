#include "core/processes.h"

#include <gtest/gtest.h>

#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

TEST(PidText, UnsignedThirtyTwoBitDecimal) {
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

TEST(PidText, ListAsPidofPrintsIt) {
    struct Case {
        std::string_view text;
        bool list;
    };
    const Case cases[] = {
        {"1234", true},
        {"1234 987\n", true},
        {" 12\t34 ", true},
        {"", false},
        {"  \n", false},
        // The shell's answer when busybox is missing, and a busybox without the applet.
        {"sh: 1: /system/xbin/busybox: not found", false},
        {"busybox: applet not found: pidof", false},
        {"1234 x", false},
        {"+1234", false},
        {"-1", false},
        {"4294967296", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_pid_list(c.text), c.list) << c.text;
}

// A pid file outlives its program, and its number may come to name any other process.
TEST(PidFile, NamesARunningProgramOnlyWhileProcShowsIt) {
    using namespace std::string_view_literals;
    struct Case {
        std::optional<std::string_view> pid_file;
        bool running;
    };
    const Case cases[] = {
        {"+321\n", true},  // started by us or by another kelpd process
        {"322", true},     // by its full path
        {"323", false},    // the pid now names another program
        {"324", false},    // the program only in a later argument
        {"325", false},    // ended: no /proc entry
        {"326", false},    // a zombie or a kernel thread: empty cmdline
        {"327", false},    // a name that only starts with the program's
        {"328", false},    // a program name past the read bound
        {"0", false},      // /proc has no entry 0
        {"-5", false},    {"4294967296", false}, {"x", false}, {"", false}, {std::nullopt, false},
    };
    const std::string pid_file = "/data/local/tmp/kelp/prog.pid";
    for (const Case& c : cases) {
        testkit::TestRoot root;
        root.write("/proc/321/cmdline", "prog\0-B\0"sv);
        root.write("/proc/322/cmdline", "/system/bin/prog\0-B\0"sv);
        root.write("/proc/323/cmdline", "/system/bin/logcat\0"sv);
        root.write("/proc/324/cmdline", "sh\0-c\0prog\0"sv);
        root.write("/proc/326/cmdline", "");
        root.write("/proc/327/cmdline", "/system/bin/programme\0"sv);
        root.write("/proc/328/cmdline", std::string(70000, '/') + "prog");
        if (c.pid_file) root.write(pid_file, *c.pid_file);
        EXPECT_EQ(pid_file_program_running(root.file(pid_file), "prog"), c.running)
            << c.pid_file.value_or("(no file)");
    }
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
