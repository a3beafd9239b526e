// Builds texts from pieces: strings, characters, integers and booleans ("true"/"false").
// The toolchain has no <format>; this covers what the program's messages need.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace kelpd::core {

namespace detail {

inline void append_piece(std::string& out, std::string_view s) { out.append(s); }
inline void append_piece(std::string& out, const char* s) { out.append(s); }
inline void append_piece(std::string& out, const std::string& s) { out.append(s); }
inline void append_piece(std::string& out, char c) { out.push_back(c); }
inline void append_piece(std::string& out, bool b) { out.append(b ? "true" : "false"); }

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void append_piece(std::string& out,
                                                                             T value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace detail

template <class... Pieces>
std::string str_cat(const Pieces&... pieces) {
    std::string out;
    (detail::append_piece(out, pieces), ...);
    return out;
}

}  // namespace kelpd::core
