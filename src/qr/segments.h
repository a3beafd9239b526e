// Splits a text into QR segments (numeric, alphanumeric, byte) of the least total bit
// length, so that the code is as small as the text allows.
#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <string_view>
#include <vector>

namespace kelpd::qr {

// The segments of least total bit length for codes of `version` (1..40: the character
// count fields, and so the best split, differ between versions 1-9, 10-26 and 27-40).
// `bytes` may hold any bytes; those outside the numeric and alphanumeric sets go in
// byte segments.
std::vector<qrcodegen::QrSegment> optimal_segments(std::string_view bytes, int version);

}  // namespace kelpd::qr
