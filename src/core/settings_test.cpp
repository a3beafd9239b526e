#include "core/settings.h"

#include <gtest/gtest.h>

#include <array>

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

// Sixteen different bytes, none of them zero, so a wrong key index or a skipped byte changes the
// result.
constexpr std::array<std::uint8_t, 16> TEST_KEY{1, 2,  3,  4,  5,  6,  7,  8,
                                                9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::uint8_t> scramble(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(text[i]) ^ TEST_KEY[i % 16]);
    }
    return out;
}

// The two bytes of the accented letter stand at 34 and 35, in the third round of the key.
TEST(Unscramble, KeyRepeatsEvery16Bytes) {
    const std::string text = "a text longer than sixteen bytes, \xC3\xA9 included";
    EXPECT_EQ(unscramble(scramble(text), TEST_KEY), text);
    EXPECT_EQ(unscramble({}, TEST_KEY), "");
}

// The byte 0xFF never occurs in UTF-8; the valid "ok" before it is dropped too.
TEST(Unscramble, InvalidUtf8GivesEmptyText) {
    EXPECT_EQ(unscramble(scramble("ok\xFF"), TEST_KEY), "");
}

TEST(BuiltInSettings, HaveTheirFixedLengths) {
    EXPECT_EQ(aa_package().size(), 42u);
    EXPECT_EQ(start_service_word().size(), 15u);
    EXPECT_EQ(action_suffix().size(), 26u);
    EXPECT_EQ(patch_marker().path.size(), 28u);
    EXPECT_EQ(store_url().rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
