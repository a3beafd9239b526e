#include "core/shell_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "testing/test_root.h"

namespace kelpd {
namespace {

// The standard signals (1 to 31) of a "SigIgn:"/"SigBlk:" mask in hexadecimal. The C
// library keeps its own real-time signals (32, 33) as it likes while it starts a child.
std::uint64_t standard_signals(const std::string& hex) {
    return std::stoull(hex, nullptr, 16) & 0x7FFFFFFFu;
}

// The daemon ignores SIGPIPE and may run with signals blocked; its children must not
// inherit either.
TEST(ShellRunner, ChildrenStartWithDefaultSignalsAndAnEmptyMask) {
    testing::TestRoot root;
    std::filesystem::create_directories(root.file("/system/bin"));
    std::filesystem::create_symlink("/bin/sh", root.file("/system/bin/sh"));
    const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

    // Shell built-ins only: the root has no other programs.
    const CommandResult r = run_quiet(
        "while read -r name value; do case $name in SigBlk:|SigIgn:) echo $value;; esac; "
        "done < /proc/$$/status");

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_pipe);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::size_t line_feed = r.output.find('\n');
    ASSERT_NE(line_feed, std::string::npos) << r.output;
    EXPECT_EQ(standard_signals(r.output.substr(0, line_feed)), 0u) << "blocked: " << r.output;
    EXPECT_EQ(standard_signals(r.output.substr(line_feed + 1)), 0u) << "ignored: " << r.output;
}

}  // namespace
}  // namespace kelpd
