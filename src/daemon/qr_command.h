// The qr command: a text as a QR code's module matrix, one row of 0/1 digits per line.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kelpd {

// The rows of the smallest code (level M, versions 1-40, the encoder's mask) that holds
// `bytes`, each row followed by a line feed; or the encoder's error text.
std::expected<std::string, std::string> qr_rows(std::string_view bytes);

// Prints qr_rows of args[0] in one write. Exit 1 without TEXT or when it does not fit.
int qr_command(std::span<const std::string> args);

}  // namespace kelpd
