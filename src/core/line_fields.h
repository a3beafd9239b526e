// Allocation-free walking of line-and-field texts (the kernel's tables, small state
// files): lines, and fields separated by ASCII white space, as views into the text.
#pragma once

#include <string_view>

namespace kelpd::core {

constexpr bool is_field_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Removes the next line from `text` and returns it without its line feed.
inline std::string_view take_line(std::string_view& text) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    return line;
}

// Removes the next field from `text`; the empty view when only white space is left.
inline std::string_view take_field(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && is_field_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_field_space(text[end])) ++end;
    const std::string_view field = text.substr(i, end - i);
    text.remove_prefix(end);
    return field;
}

}  // namespace kelpd::core
