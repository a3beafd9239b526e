#include "androidauto/recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/constants.h"
#include "core/strcat.h"
#include "testing/child_signals.h"
#include "testing/eventually.h"
#include "testing/test_root.h"
#include "testing/zombie_children.h"

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

using namespace std::string_literals;

TEST(RecorderSearch, OnlyAnArgumentEqualToTheRecordFileCounts) {
    testkit::TestRoot root;
    const std::string record = root.work("aa_rec.txt").string();
    struct Case {
        const char* what;
        std::string cmdline;
        bool running;
    };
    const Case cases[] = {
        {"the recorder", "/system/bin/logcat\0-v\0time\0-f\0"s + record + "\0-r\0"s, true},
        {"as its last argument, without a final NUL", "tail\0"s + record, true},
        {"inside a longer argument", "tail\0-F\0"s + record + ".1\0"s, false},
        {"as a prefix of an argument", "sh\0-c\0cat "s + record + "\0"s, false},
        {"another file", "logcat\0-f\0/data/local/tmp/other.txt\0"s, false},
        {"an empty command line (a kernel thread)", "", false},
    };
    for (const Case& c : cases) {
        root.remove("/proc");
        root.write("/proc/1/status", "Name:\tinit\n");  // an entry without cmdline
        root.write("/proc/uptime", "1000.00 900.00\n");
        root.write("/proc/412/cmdline", c.cmdline);
        EXPECT_EQ(recorder_running(record), c.running) << c.what;
    }
    root.remove("/proc");
    EXPECT_FALSE(recorder_running(record)) << "no /proc";
}

// A logcat that notes how it was started: its arguments, its standard streams, its
// blocked and ignored signals, and whether it leads a session of its own.
constexpr std::string_view FAKE_LOGCAT = R"sh(#!/bin/sh
# Signals first, with builtins only: a shell that forks blocks signals meanwhile.
signals=
while read -r name value; do
    case $name in SigBlk: | SigIgn:) signals="$signals$name $value
" ;; esac
done < /proc/$$/status
seen="$(dirname "$0")/seen"
streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 /proc/$$/fd/3)
{
    printf '%s\n' "$@" "$streams"
    printf '%s' "$signals"
    [ "$(cut -d' ' -f6 /proc/$$/stat)" = "$$" ] && echo session-leader
} > "$seen.new"
mv "$seen.new" "$seen"
)sh";

TEST(RecorderStart, StartsLogcatAloneWithTheSeventeenArgumentsAndLeavesNoZombie) {
    testkit::TestRoot root;
    root.write(LOGCAT, FAKE_LOGCAT);
    ::chmod(root.file(LOGCAT).c_str(), 0755);
    const std::string record = root.work("aa_rec.txt").string();
    {
        // The recorder must not inherit the daemon's ignored SIGPIPE, nor a signal mask.
        const testkit::DaemonSignals daemon;
        start_recorder();
    }
    EXPECT_EQ(root.log_messages(), std::vector<std::string>{"recorder started: " + record});
    const auto seen_file = root.file("/system/bin/seen");
    ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(seen_file); }))
        << "the recorder never ran";
    // It writes through the working folder that it is handed as its descriptor 3, which
    // leads to the folder whatever the folder's name comes to lead to.
    std::string expected;
    for (const std::string& a : recorder_arguments("/proc/self/fd/3/aa_rec.txt")) {
        expected += a + "\n";
    }
    expected +=
        core::str_cat("/dev/null\n/dev/null\n/dev/null\n", root.file(core::WORK_DIR).string(), "\n",
                      testkit::DEFAULT_SIGNALS, "session-leader\n");
    EXPECT_EQ(root.read("/system/bin/seen"), expected);
    EXPECT_EQ(recorder_arguments(record).size(), 17u);
    // The fake ends at once; the daemon must not keep it as a zombie.
    EXPECT_TRUE(testkit::eventually([] { return !testkit::has_zombie_child(); }))
        << "the recorder stays a zombie";
}

TEST(RecorderStart, ARunningRecorderIsKeptAndAMissingLogcatIsLogged) {
    testkit::TestRoot root;
    const std::string record = root.work("aa_rec.txt").string();
    root.write("/proc/77/cmdline", "logcat\0-f\0"s + record + "\0"s);
    start_recorder();
    EXPECT_EQ(root.log_messages(), std::vector<std::string>{});

    root.remove("/proc/77");
    start_recorder();
    EXPECT_EQ(root.log_messages(),
              std::vector<std::string>{"recorder failed: No such file or directory"});
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
