#include "setup/text_forms.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Controls, format characters, spaces other than U+0020, line and paragraph separators,
// surrogates and private use, sorted. Unassigned code points are shown as they are: that
// list would change with every Unicode version.
constexpr std::array<Range, 27> NON_PRINTABLE = {{
    {0x00, 0x1F},       {0x7F, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},
    {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},      {0x890, 0x891},
    {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},    {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0x10FFFF},
}};

bool is_printable(char32_t cp) {
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // the noncharacters ending every plane
    const auto* after = std::upper_bound(NON_PRINTABLE.begin(), NON_PRINTABLE.end(), cp,
                                         [](char32_t c, const Range& r) { return c < r.first; });
    return after == NON_PRINTABLE.begin() || cp > std::prev(after)->last;
}

void append_escaped(std::string& out, char32_t cp, std::string_view bytes) {
    switch (cp) {
        case '"':
            out.append("\\\"");
            return;
        case '\\':
            out.append("\\\\");
            return;
        case '\t':
            out.append("\\t");
            return;
        case '\n':
            out.append("\\n");
            return;
        case '\r':
            out.append("\\r");
            return;
        default:
            break;
    }
    if (is_printable(cp)) {
        out.append(bytes);
        return;
    }
    char hex[8];
    const auto res = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16);
    out.append("\\u{").append(hex, res.ptr).push_back('}');
}

}  // namespace

std::string quoted(std::string_view text) {
    const std::string repaired = valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    std::string_view rest = repaired;
    std::string out = "\"";
    while (!rest.empty()) {
        std::size_t length = 1;
        const char32_t cp = next_code_point(rest, length);
        append_escaped(out, cp, rest.substr(0, length));
        rest.remove_prefix(length);
    }
    out.push_back('"');
    return out;
}

std::string text_form(std::optional<std::int32_t> number) {
    return number ? cat("Some(", *number, ")") : std::string("None");
}

std::string text_form(const std::optional<std::string>& text) {
    return text ? cat("Some(", quoted(*text), ")") : std::string("None");
}

}  // namespace kelpd
