#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/shell_runner.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

// What the shell makes of `word` as the argument of printf.
std::string through_shell(const std::string& word) {
    // With '%s' as the format, printf neither interprets the word nor adds a line feed, so the
    // output can be compared directly.
    const std::string command = "printf '%s' " + shell_quote(word);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// Inside single quotes only the quote itself needs care: "it's" becomes 'it'\''s', which closes
// the quotes, adds an escaped quote and opens them again.
TEST(ShellQuote, EveryWordReachesTheProgramUnchanged) {
    const std::string words[] = {
        "/mnt/usbdrive1/recovery.sh",
        "",
        "a b",
        "it's",
        "'",
        "$(touch x)",
        "`id`",
        "a;b&c|d",
        "*",
        "~",
        "x\ny",
        "\\",
        "\"",
        "-n",
    };
    for (const std::string& w : words) EXPECT_EQ(through_shell(w), w) << w;
}

TEST(ShellQuote, PlainPathsStayAsWritten) {
    EXPECT_EQ(shell_quote("/system/xbin/busybox"), "/system/xbin/busybox");
    EXPECT_EQ(shell_quote("a b"), "'a b'");
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
