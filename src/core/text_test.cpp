#include "core/text.h"

#include <gtest/gtest.h>

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

TEST(Utf8, ValidityAndLossyRepair) {
    // In the last row F4 allows a second byte only up to 8F, so 90 is refused and each of the four
    // bytes is replaced on its own.
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", false, "\xEF\xBF\xBD"},              // truncated sequence: one U+FFFD
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
        // Whatever went in, the repaired text must itself pass the check.
        EXPECT_TRUE(valid_utf8(utf8_lossy(c.in)));
    }
}

TEST(Trim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim(" 1\n"), "1");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(trim_end("  a \t\r\n"), "  a");
    EXPECT_EQ(trim(" \n\t "), "");
    // A letter of two bytes must survive whole, though its last byte is a continuation byte.
    EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
}

TEST(ReplaceAll, LineFeeds) {
    // Two adjacent line feeds give two separators with nothing between them.
    EXPECT_EQ(replace_all("a\nb\n\nc", "\n", " | "), "a | b |  | c");
    EXPECT_EQ(replace_all("none", "\n", " | "), "none");
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
