#include "core/escape.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "core/text.h"

namespace kelpd::core {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Sorted. Unassigned code points are shown as they are: that list would change with
// every Unicode version, and an unassigned code point renders as a visible box.
constexpr std::array<Range, 28> NON_PRINTABLE = {{
    {0x00, 0x1F},         // C0 controls: line breaks, escape sequences
    {0x7F, 0xA0},         // DEL, C1 controls (U+009B starts terminal sequences), NBSP
    {0xAD, 0xAD},         // soft hyphen: invisible
    {0x600, 0x605},       // Arabic number signs (format)
    {0x61C, 0x61C},       // Arabic letter mark (bidirectional)
    {0x6DD, 0x6DD},       // Arabic end of ayah (format)
    {0x70F, 0x70F},       // Syriac abbreviation mark (format)
    {0x890, 0x891},       // Arabic pound and piastre marks above (format)
    {0x8E2, 0x8E2},       // Arabic disputed end of ayah (format)
    {0x1680, 0x1680},     // Ogham space mark
    {0x180E, 0x180E},     // Mongolian vowel separator (format)
    {0x2000, 0x200F},     // spaces, zero-width characters, LRM and RLM
    {0x2028, 0x202F},     // line and paragraph separators, bidirectional embeddings and
                          // overrides (U+202E), narrow no-break space
    {0x205F, 0x2064},     // medium mathematical space, word joiner, invisible operators
    {0x2066, 0x206F},     // bidirectional isolates, deprecated format characters
    {0x3000, 0x3000},     // ideographic space
    {0xD800, 0xF8FF},     // surrogates, private use
    {0xFDD0, 0xFDEF},     // noncharacters
    {0xFEFF, 0xFEFF},     // byte order mark, zero-width no-break space
    {0xFFF9, 0xFFFB},     // interlinear annotation (format)
    {0x110BD, 0x110BD},   // Kaithi number sign (format)
    {0x110CD, 0x110CD},   // Kaithi number sign above (format)
    {0x13430, 0x1343F},   // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},   // shorthand format controls
    {0x1D173, 0x1D17A},   // musical symbol format controls
    {0xE0001, 0xE0001},   // language tag
    {0xE0020, 0xE007F},   // tag characters: invisible. The variation selectors after
                          // them (U+E0100..U+E01EF) are combining marks and print.
    {0xF0000, 0x10FFFF},  // supplementary private use planes
}};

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

bool is_printable(char32_t cp) {
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // the noncharacters ending every plane
    const auto* after = std::upper_bound(NON_PRINTABLE.begin(), NON_PRINTABLE.end(), cp,
                                         [](char32_t c, const Range& r) { return c < r.first; });
    return after == NON_PRINTABLE.begin() || cp > std::prev(after)->last;
}

std::string escaped(std::string_view text) {
    const std::string repaired = valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    std::string_view rest = repaired;
    std::string out;
    out.reserve(rest.size());
    while (!rest.empty()) {
        std::size_t length = 1;
        const char32_t cp = next_code_point(rest, length);
        append_escaped(out, cp, rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return out;
}

std::string loggable(std::string_view text) {
    if (!valid_utf8(text)) return escaped(text);
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t length = 1;
        if (!is_printable(next_code_point(rest, length))) return escaped(text);
        rest.remove_prefix(length);
    }
    return std::string(text);
}

}  // namespace kelpd::core
