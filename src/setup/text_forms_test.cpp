#include "setup/text_forms.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

TEST(TextForm, OptionalNumbers) {
    EXPECT_EQ(text_form(std::optional<std::int32_t>()), "None");
    EXPECT_EQ(text_form(std::optional<std::int32_t>(3)), "Some(3)");
    EXPECT_EQ(text_form(std::optional<std::int32_t>(0)), "Some(0)");
    EXPECT_EQ(text_form(std::optional<std::int32_t>(-1)), "Some(-1)");
    // The minimum has no positive counterpart in 32 bits, so a form that negated the number before
    // printing it would overflow here.
    EXPECT_EQ(text_form(std::optional(std::numeric_limits<std::int32_t>::min())),
              "Some(-2147483648)");
}

TEST(TextForm, OptionalTexts) {
    EXPECT_EQ(text_form(std::optional<std::string>()), "None");
    EXPECT_EQ(text_form(std::optional<std::string>("")), "Some(\"\")");
    EXPECT_EQ(text_form(std::optional<std::string>("10.0.0.7")), "Some(\"10.0.0.7\")");
}

TEST(Quoted, EscapesWhatCouldBreakOrHideALogLine) {
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
        {std::string_view("\0\x01\x1b\x7f", 4), R"("\u{0}\u{1}\u{1b}\u{7f}")"},
        {"\xC2\x85 \xC2\xA0 \xC2\xAD", R"("\u{85} \u{a0} \u{ad}")"},  // NEL, NBSP, soft hyphen
        {"\xE2\x80\x8B\xE2\x80\xAE\xE2\x80\xA8", R"("\u{200b}\u{202e}\u{2028}")"},  // ZWSP, RLO, LS
        {"\xEF\xBB\xBF\xEF\xBF\xBE", R"("\u{feff}\u{fffe}")"},                      // BOM, nonchar
        {"\xF3\xA0\x80\x81\xF4\x8F\xBF\xBD", R"("\u{e0001}\u{10fffd}")"},  // tag, private use
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x9A\x97 ~",
         "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x9A\x97 ~\""},
        {"a\xC3(", "\"a\xEF\xBF\xBD(\""},  // repaired, and U+FFFD is shown as it is
    };
    // All rows share this check, so the expected form is printed to tell which one failed.
    for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
