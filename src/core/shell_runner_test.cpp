#include "core/shell_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/strcat.h"
#include "testing/child_signals.h"
#include "testing/eventually.h"
#include "testing/test_root.h"
#include "testing/zombie_children.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

// The daemon ignores SIGPIPE and may run with signals blocked; its children must not
// inherit either, nor the C library's own real-time signals ignored.
TEST(ShellRunner, ChildrenStartWithDefaultSignalsAndAnEmptyMask) {
    testkit::TestRoot root;
    std::filesystem::create_directories(root.file("/system/bin"));
    std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
    const testkit::DaemonSignals daemon;

    // Shell built-ins only: the root has no other programs.
    const CommandResult r = run_quiet(testkit::PRINT_SIGNALS);

    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output + "\n", testkit::DEFAULT_SIGNALS);
}

// A command's output reaches the caller while the command still runs, standard output and
// standard error apart; the status and the shell's failure to start come as results.
TEST(ShellRunner, StreamedOutputComesAsItIsWritten) {
    testkit::TestRoot root;
    std::filesystem::create_directories(root.file("/system/bin"));
    std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
    std::filesystem::create_symlink("/bin/sleep", root.file("/system/bin/sleep"));
    const std::string seen = root.work("seen").string();
    std::string log;
    const std::string script =
        str_cat("echo first; i=0; while [ ! -e ", seen, " ] && [ $i -lt 1000 ]; do sleep 0.01; ",
                "i=$((i+1)); done; [ -e ", seen, " ] || echo late; echo second >&2; exit 7");
    const auto status = run_streamed(script, [&](ChildOutput from, std::string_view bytes) {
        if (log.empty()) std::ofstream{seen};
        log += str_cat(from == ChildOutput::OUT ? "out:" : "err:", bytes);
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(log, "out:first\nerr:second\n");

    std::filesystem::remove(root.file("/system/bin/sh"));
    const auto missing = run_streamed("true", [](ChildOutput, std::string_view) {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory");
}

// A command's output file is ours whatever was planted at its name; a name that cannot be
// made ours runs nothing.
TEST(ShellRunner, OutputFileIsAppendedToOrReplacedAndOnlyAFileOfOursIsWritten) {
    testkit::TestRoot root;
    std::filesystem::create_directories(root.file("/system/bin"));
    std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
    const std::filesystem::path outside = root.file("/outside");
    const std::filesystem::path at = root.work("out.txt");
    const std::string ran = root.work("ran").string();
    const std::string command = str_cat(": > ", ran, "; echo out; echo err >&2; exit 3");
    enum Planted { OLD_TEXT, LINK_OUT, FOLDER };
    struct Case {
        const char* what;
        Planted planted;
        FileOutput how;
        std::optional<std::int32_t> status;
        std::string after;
    };
    const Case cases[] = {
        {"appended", OLD_TEXT, FileOutput::APPEND, 3, "earlier output\nout\nerr\n"},
        {"replaced", OLD_TEXT, FileOutput::REPLACE, 3, "out\nerr\n"},
        {"a link is removed, not followed", LINK_OUT, FileOutput::REPLACE, 3, "out\nerr\n"},
        {"a folder is no file", FOLDER, FileOutput::APPEND, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(at);
        std::filesystem::remove(ran);
        root.write("/outside", "not ours\n");
        if (c.planted == OLD_TEXT) std::ofstream(at) << "earlier output\n";
        if (c.planted == LINK_OUT) std::filesystem::create_symlink(outside, at);
        if (c.planted == FOLDER) std::filesystem::create_directory(at);

        EXPECT_EQ(run_into_file(command, at.string(), c.how), c.status);

        EXPECT_EQ(std::filesystem::exists(ran), c.status.has_value());
        if (c.status) {
            EXPECT_EQ(root.read_work("out.txt"), c.after);
        }
        EXPECT_EQ(root.read("/outside"), "not ours\n");
    }
}

// A background command is not waited for: it runs on after the call, with the three
// standard streams on /dev/null and the fixed PATH, and once it ends it leaves no zombie.
TEST(ShellRunner, ABackgroundCommandRunsOnAloneAndLeavesNoZombie) {
    testkit::TestRoot root;
    std::filesystem::create_directories(root.file("/system/bin"));
    std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
    for (const char* tool : {"mv", "readlink", "sleep"}) {
        std::filesystem::create_symlink(str_cat("/bin/", tool),
                                        root.file(str_cat("/system/bin/", tool)));
    }
    const std::string go = root.work("go").string();
    const std::string seen = root.work("seen").string();
    const auto started = run_in_background(str_cat(
        "i=0; while [ ! -e ", go, " ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done; ",
        "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); ",
        "printf '%s\\n%s\\n' \"$PATH\" \"$s\" > ", seen, ".new; mv ", seen, ".new ", seen));
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_FALSE(std::filesystem::exists(seen)) << "the call waited for the command";
    std::ofstream{go};
    ASSERT_TRUE(testkit::eventually([&] { return std::filesystem::exists(seen); }))
        << "the command never ran on";
    std::string path;
    for (const char* dir :
         {"/sbin", "/vendor/bin", "/system/sbin", "/system/bin", "/system/xbin"}) {
        path += str_cat(path.empty() ? "" : ":", root.file(dir).string());
    }
    EXPECT_EQ(root.read_work("seen"), str_cat(path, "\n/dev/null\n/dev/null\n/dev/null\n"));
    EXPECT_TRUE(testkit::eventually([] { return !testkit::has_zombie_child(); }))
        << "the ended shell stays a zombie";
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
