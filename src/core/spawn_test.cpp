#include "core/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/strcat.h"
#include "core/unique_fd.h"
#include "testing/child_signals.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

// Standard error is not named here, so it keeps the ChildSpec default, /dev/null.
ChildSpec shell(std::string text) {
    return {.program = "/bin/sh", .args = {"sh", "-c", std::move(text)}, .out = ChildStream::PIPE};
}

// Returns at end of file, so it blocks until the child has closed its write ends.
std::string output_of(Child& child) {
    std::string out;
    child.read_output([&](ChildOutput, std::string_view bytes) { out += bytes; });
    return out;
}

// The daemon's ignored SIGPIPE, its blocked signals and its descriptors without
// close-on-exec (a library's socket) stay with the daemon.
TEST(Child, StartsWithDefaultSignalsNoMaskAndOnlyItsThreeStreams) {
    const testkit::DaemonSignals daemon;
    const UniqueFd leaked(::dup(STDERR_FILENO));  // dup leaves close-on-exec off
    ASSERT_TRUE(leaked);
    ::setenv("KELPD_SPAWN_KEPT", "kept", 1);
    ::setenv("KELPD_SPAWN_REPLACED", "old", 1);

    auto child =
        Child::start({.program = "/bin/sh",
                      .args = {"sh", "-c",
                               str_cat(testkit::PRINT_SIGNALS, "; [ -e /proc/$$/fd/", leaked.get(),
                                       " ] && echo leaked; "
                                       "echo \"$KELPD_SPAWN_KEPT $KELPD_SPAWN_REPLACED\"; "
                                       "readlink /proc/$$/fd/0 /proc/$$/fd/2")},
                      .env = {"KELPD_SPAWN_REPLACED=new"},
                      .out = ChildStream::PIPE});
    ::unsetenv("KELPD_SPAWN_KEPT");
    ::unsetenv("KELPD_SPAWN_REPLACED");

    ASSERT_TRUE(child) << child.error().text;
    EXPECT_EQ(output_of(*child),
              str_cat(testkit::DEFAULT_SIGNALS, "kept new\n/dev/null\n/dev/null\n"));
    EXPECT_EQ(child->wait(), 0);
}

// A caller can act on output while the child still runs: the child here goes on only
// once its first line has been seen.
TEST(Child, HandsOutputOverAsItComesFromBothStreams) {
    testkit::TestRoot root;
    const std::string seen = root.work("seen").string();
    ChildSpec request = shell(str_cat("echo first; i=0; while [ ! -e ", seen,
                                      " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
                                      "[ -e ",
                                      seen, " ] || echo late; echo second >&2; exit 3"));
    request.err = ChildStream::PIPE;
    auto child = Child::start(request);
    ASSERT_TRUE(child) << child.error().text;

    std::vector<std::pair<ChildOutput, std::string>> chunks;
    child->read_output([&](ChildOutput from, std::string_view bytes) {
        if (chunks.empty()) std::ofstream{seen};
        chunks.emplace_back(from, std::string(bytes));
    });
    EXPECT_EQ(child->wait(), 3);
    const std::vector<std::pair<ChildOutput, std::string>> expected = {
        {ChildOutput::OUT, "first\n"}, {ChildOutput::ERR, "second\n"}};
    EXPECT_EQ(chunks, expected);
}

// What a child is handed on purpose it gets at 3, 4 ... in order, whatever numbers they
// have here (even each other's), and nothing else; a file for its output takes both
// streams.
TEST(Child, GetsTheHandedDescriptorsInOrderAndItsOutputInTheGivenFile) {
    testkit::TestRoot root;
    const UniqueFd folder(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd log(::open(root.work("log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(folder && log);
    auto child = Child::start({.program = "/bin/sh",
                               .args = {"sh", "-c",
                                        "readlink /proc/$$/fd/3 /proc/$$/fd/4; echo err >&2; "
                                        "[ -e /proc/$$/fd/5 ] && echo more than was handed; true"},
                               .output_file = log.get(),
                               .handed = {log.get(), folder.get()}});
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(root.read_work("log"),
              str_cat(root.work("log").string(), "\n", root.path(), "\nerr\n"));
}

TEST(Child, ReportsAProgramThatCannotRunAndASignalAsMinusOne) {
    // The access() check in start() fails here, before a pipe or process is made.
    auto missing = Child::start({.program = "/nonexistent/tool", .args = {"tool"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory");

    // The shell kills itself, so WIFEXITED is false and wait() gives -1. It prints nothing, so its
    // pipe need not be read.
    auto killed = Child::start(shell("kill -9 $$"));
    ASSERT_TRUE(killed) << killed.error().text;
    EXPECT_EQ(killed->wait(), -1);
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
