#include "core/text.h"

#include <charconv>
#include <cstdint>

namespace kelpd::core {

namespace {

struct Scan {
    std::size_t length;  // bytes taken: the sequence, or the maximal invalid subpart
    bool valid;
};

// Reads one character at the start of `s`. Invalid input is consumed as a "maximal
// subpart" (the lead byte plus the continuation bytes that could still have completed
// it), so each gets exactly one U+FFFD, as every UTF-8 decoder of note does.
Scan scan(std::string_view s) {
    // `s` must not be empty. The byte is made unsigned because a signed char from 0x80 up would be
    // negative and pass as ASCII below.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {1, true};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall to the last branch,
    // together with stray continuation bytes and 0xF5 and above.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // A smaller second byte would spell a code point below U+0800, which fits in two bytes.
        // The 0xF0 case does the same for code points below U+10000.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t i = 1;
    for (; i < need && i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The offending byte is not counted, so the next scan starts on it: E2 82 41 gives length
        // 2, invalid, and the 'A' survives.
        if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return {i, false};
    }
    return {i, i == need};
}

bool is_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Expects a sequence that scan accepted, since nothing is checked here. C3 A9 gives (0x03 << 6) |
// 0x29 = 0xE9.
std::uint32_t decode(std::string_view s, std::size_t len) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
    }
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Scan c = scan(bytes);
        if (!c.valid) return false;
        bytes.remove_prefix(c.length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: a single invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Scan c = scan(bytes);
        if (c.valid) {
            out.append(bytes.substr(0, c.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(c.length);
    }
    return out;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // Step back to the start of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // Being valid, the text ends in one whole character here. For E3 80 80 the loop steps back
        // over both 80 bytes, and decode gives U+3000.
        const std::string_view last = text.substr(start);
        if (!is_space(decode(last, last.size()))) break;
        text.remove_suffix(last.size());
    }
    return text;
}

std::string_view trim(std::string_view text) {
    text = trim_end(text);
    while (!text.empty()) {
        const Scan c = scan(text);
        if (!c.valid || !is_space(decode(text, c.length))) break;
        text.remove_prefix(c.length);
    }
    return text;
}

char32_t next_code_point(std::string_view text, std::size_t& length) {
    length = scan(text).length;
    return decode(text, length);
}

std::string_view last_chars(std::string_view text, std::size_t n) {
    std::size_t start = text.size();
    while (n > 0 && start > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --n;
    }
    return text.substr(start);
}

bool has_control_char(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so accented letters are no control characters; without the
        // unsigned cast they could be negative and count as below 0x20.
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so "12a" is caught only by the end
    // pointer. Overflow shows in `ec`.
    if (text.empty() || res.ec != std::errc{} || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // Resuming after the hit keeps matches from overlapping and never searches inserted text.
        // `from` must not be empty, as the search advances by its length.
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace kelpd::core
