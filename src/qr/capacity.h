// How many data bits a QR code of each version holds at error correction level M, so that
// the version is chosen before encoding instead of by trying (the encoder reports a miss by
// throwing, and a static binary's first exception costs more than the whole encoding).
#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <vector>

namespace kelpd::qr {

// Data bits of a level-M code of `version` (1..40).
int data_bits_m(int version);

// The smallest version in [first, last] whose level-M code holds `segments`, or 0.
int smallest_version_m(const std::vector<qrcodegen::QrSegment>& segments, int first, int last);

}  // namespace kelpd::qr
