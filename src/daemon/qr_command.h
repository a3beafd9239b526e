// The qr command: prints a text as a QR code's module matrix.
#pragma once

#include <span>
#include <string>

namespace kelpd::daemon {

// Prints the module rows of args[0] in one write. Exit 1 without TEXT or when it does not fit.
int qr_command(std::span<const std::string> args);

}  // namespace kelpd::daemon
