// Small text helpers: UTF-8 checks and repair, Unicode white-space trimming.
#pragma once

#include <string>
#include <string_view>

namespace kelpd {

bool valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trim Unicode white space (the White_Space property) at the end, or at both ends.
// The input must be valid UTF-8.
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kelpd
