// A text as a QR code's module matrix, one row of 0/1 digits per line.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kelpd::qr {

// The rows of the smallest code (level M, versions 1-40, the encoder's mask) that holds
// `bytes`, each row followed by a line feed; or the encoder's error text.
std::expected<std::string, std::string> module_rows(std::string_view bytes);

}  // namespace kelpd::qr
