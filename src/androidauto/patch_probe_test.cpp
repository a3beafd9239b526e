#include "androidauto/patch_probe.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "testing/descriptors_exhausted.h"
#include "testing/little_endian.h"
#include "testing/test_root.h"

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

struct MarkerCase {
    const char* name;
    // The marker file: filler up to the offset (shifted), the word, `after` more bytes.
    bool exists;
    // Moves the word away from the marker offset: 1 leaves a filler byte where its first byte is
    // looked for, and -1 with nothing after it ends the file at offset + 3, one byte short of a
    // full word.
    std::ptrdiff_t offset_shift;
    bool right_value;
    bool big_endian;
    std::size_t after;
    bool patched;
};

class MarkerFile : public ::testing::TestWithParam<MarkerCase> {
  protected:
    testkit::TestRoot root;
};

TEST_P(MarkerFile, WordAtOffsetDecides) {
    const MarkerCase& c = GetParam();
    const core::PatchMarker marker = core::patch_marker();
    if (c.exists) {
        const std::uint32_t word = c.right_value ? marker.value : marker.value + 1;
        std::string value = testkit::little_endian32(word);
        if (c.big_endian) {
            ASSERT_NE(marker.value, __builtin_bswap32(marker.value)) << "case tells nothing";
            value.assign(value.rbegin(), value.rend());
        }
        std::string content(marker.offset + c.offset_shift, 'P');
        content += value + std::string(c.after, 'Q');
        root.write(marker.path, content);
    }
    EXPECT_EQ(aa_patched(), c.patched);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MarkerFile,
    ::testing::Values(MarkerCase{"Patched", true, 0, true, false, 100, true},
                      MarkerCase{"EndsRightAfterWord", true, 0, true, false, 0, true},
                      MarkerCase{"OtherValue", true, 0, false, false, 100, false},
                      MarkerCase{"BigEndianValue", true, 0, true, true, 100, false},
                      MarkerCase{"WordOneByteLate", true, 1, true, false, 100, false},
                      MarkerCase{"ShorterThanOffsetPlusFour", true, -1, true, false, 0, false},
                      MarkerCase{"Missing", false, 0, false, false, 0, false}),
    [](const auto& info) { return info.param.name; });

TEST(PatchProbe, AMarkerThatCannotBeOpenedForWantOfDescriptorsIsNoAnswer) {
    testkit::TestRoot root;
    const core::PatchMarker marker = core::patch_marker();
    root.write(marker.path,
               std::string(marker.offset, 'P') + testkit::little_endian32(marker.value));
    std::expected<bool, core::Error> patched;
    {
        testkit::DescriptorsExhausted exhausted;
        patched = probe_aa_patched();
    }
    ASSERT_FALSE(patched);
    EXPECT_EQ(patched.error().text, "cannot read Android Auto's patch marker: Too many open files");
    EXPECT_EQ(patched.error().code, EMFILE);
    EXPECT_EQ(probe_aa_patched(), true);
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
