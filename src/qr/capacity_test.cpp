#include "qr/capacity.h"

#include <gtest/gtest.h>

namespace kelpd::qr::KELPD_TEST_FILE {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// One byte segment of exactly `bits` bits in all, header included.
std::vector<QrSegment> segment_of_bits(int bits, int version) {
    const int header = 4 + QrSegment::Mode::BYTE.numCharCountBits(version);
    return {QrSegment(QrSegment::Mode::BYTE, 1, std::vector<bool>(bits - header))};
}

// The table against the encoder itself: at every version a code of exactly the capacity
// is made, one bit more is refused.
TEST(QrCapacity, MatchesTheEncoderAtEveryVersion) {
    for (int version = 1; version <= 40; ++version) {
        SCOPED_TRACE(version);
        const int capacity = data_bits_m(version);
        EXPECT_NO_THROW(QrCode::encodeSegments(segment_of_bits(capacity, version),
                                               QrCode::Ecc::MEDIUM, version, version, -1, false));
        EXPECT_THROW(QrCode::encodeSegments(segment_of_bits(capacity + 1, version),
                                            QrCode::Ecc::MEDIUM, version, version, -1, false),
                     qrcodegen::data_too_long);
        EXPECT_EQ(smallest_version_m(segment_of_bits(capacity, version), 1, 40), version);
        EXPECT_EQ(smallest_version_m(segment_of_bits(capacity + 1, version), version, version), 0);
    }
}

TEST(QrCapacity, CountFieldTooNarrowIsNoFit) {
    // 256 bytes overflow the 8-bit count field of versions 1-9, however much room there is.
    const std::vector<QrSegment> bytes = {QrSegment::makeBytes(std::vector<std::uint8_t>(256))};
    EXPECT_EQ(smallest_version_m(bytes, 1, 9), 0);
    EXPECT_EQ(smallest_version_m(bytes, 10, 26), 12);
}

}  // namespace
}  // namespace kelpd::qr::KELPD_TEST_FILE
