#include "core/escape.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

TEST(Loggable, PrintableTextStaysAndAnythingElseIsEscapedWhole) {
    const struct {
        std::string_view text;
        std::string_view logged;
    } cases[] = {
        {"H123", "H123"},
        {"a \"b\" \\c", "a \"b\" \\c"},  // nothing to hide: as it is
        {"ab\x1b[2J", R"(ab\u{1b}[2J)"},
        {"a\nb\\", R"(a\nb\\)"},  // once escaped, the backslash too, so it reads back
        {"x\xC2\x9B"
         "2J",
         R"(x\u{9b}2J)"},  // C1 control sequence start
        {"ab\xE2\x80\xAE"
         "cd",
         R"(ab\u{202e}cd)"},  // right-to-left override
        {"1\xE2\x80\xA8"
         "2",
         R"(1\u{2028}2)"},                            // line separator
        {std::string_view("a\0b", 3), R"(a\u{0}b)"},  // tool output with NUL
        {"a\xFF", "a\xEF\xBF\xBD"},                   // repaired, then shown
        {"\xF3\xA0\x84\x80", "\xF3\xA0\x84\x80"},     // variation selector U+E0100
        {"\xF3\xA0\x87\xAF", "\xF3\xA0\x87\xAF"},     // U+E01EF
        {"\xF3\xA0\x81\xBF", R"(\u{e007f})"},         // cancel tag
        {"\xF3\xB0\x80\x80", R"(\u{f0000})"},         // private use plane 15
    };
    for (const auto& c : cases) EXPECT_EQ(loggable(c.text), c.logged) << c.logged;
}

TEST(IsPrintable, RangeEdges) {
    const struct {
        char32_t cp;
        bool printable;
    } cases[] = {
        {0x1F, false},
        {0x20, true},
        {0x7E, true},
        {0x7F, false},
        {0xA0, false},
        {0xA1, true},
        {0x2027, true},
        {0x2028, false},
        {0x202F, false},
        {0x2030, true},
        {0xE0000, true} /* unassigned */,
        {0xE0001, false},
        {0xE0020, false},
        {0xE0080, true},
        {0xE0100, true},
        {0xE01EF, true},
        {0xEFFFD, true},
        {0xF0000, false},
        {0x10FFFF, false},
        {0x1FFFE, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_printable(c.cp), c.printable) << std::hex << static_cast<std::uint32_t>(c.cp);
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
