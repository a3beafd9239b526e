// Small text helpers: UTF-8 checks and repair, Unicode white-space trimming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd::core {

bool valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trim Unicode white space (the White_Space property) at the end, or at both ends.
// The input must be valid UTF-8.
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The code point of the valid UTF-8 sequence at the start of `text` (not empty), and the
// sequence's length in bytes.
char32_t next_code_point(std::string_view text, std::size_t& length);

// The last `n` characters of valid UTF-8 `text` (all of it when shorter).
std::string_view last_chars(std::string_view text, std::size_t n);

// Holds a byte below 0x20 or 0x7F (an ASCII control character).
bool has_control_char(std::string_view text);

// An unsigned decimal: digits only (no sign, no blanks), within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kelpd::core
