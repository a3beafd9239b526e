#include "qr/capacity.h"

#include <array>

namespace kelpd::qr {

namespace {

// Data codewords of versions 1 to 40 at level M.
constexpr std::array<int, 40> DATA_CODEWORDS_M = {
    16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
    415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
    1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

}  // namespace

int data_bits_m(int version) { return 8 * DATA_CODEWORDS_M.at(version - 1); }

int smallest_version_m(const std::vector<qrcodegen::QrSegment>& segments, int first, int last) {
    for (int version = first; version <= last; ++version) {
        // -1 when a segment's length does not fit the version's character count field.
        const int bits = qrcodegen::QrSegment::getTotalBits(segments, version);
        if (bits >= 0 && bits <= data_bits_m(version)) return version;
    }
    return 0;
}

}  // namespace kelpd::qr
