#include "upgrade/json_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/strcat.h"

namespace kelpd::upgrade {

namespace {

// Positions and quoted texts in errors follow the library's way of reading: byte by byte,
// with one byte of look-ahead after a number that it gives back.

constexpr int TEXT_END = -1;  // what get() gives past the last byte
constexpr std::size_t QUOTED_MAX_BYTES = 200;
// The decimal exponent at which a double's range ends: 1e308 < DBL_MAX < 1e309.
constexpr long long DOUBLE_TOP_EXPONENT = 308;
// Digits enough to tell a number from 2^1024 - 2^970, the least that rounds to infinity,
// which has 309.
constexpr std::size_t TOP_DIGITS = 400;

enum class Token {
    NONE,  // no token in particular was expected
    LITERAL_TRUE,
    LITERAL_FALSE,
    LITERAL_NULL,
    STRING,
    NUMBER,
    BEGIN_ARRAY,
    BEGIN_OBJECT,
    END_ARRAY,
    END_OBJECT,
    NAME_SEPARATOR,
    VALUE_SEPARATOR,
    PARSE_ERROR,
    END_OF_INPUT,
    LITERAL_OR_VALUE,  // only expected, never read
};

const char* token_name(Token token) {
    switch (token) {
        case Token::LITERAL_TRUE:
            return "true literal";
        case Token::LITERAL_FALSE:
            return "false literal";
        case Token::LITERAL_NULL:
            return "null literal";
        case Token::STRING:
            return "string literal";
        case Token::NUMBER:
            return "number literal";
        case Token::BEGIN_ARRAY:
            return "'['";
        case Token::BEGIN_OBJECT:
            return "'{'";
        case Token::END_ARRAY:
            return "']'";
        case Token::END_OBJECT:
            return "'}'";
        case Token::NAME_SEPARATOR:
            return "':'";
        case Token::VALUE_SEPARATOR:
            return "','";
        case Token::PARSE_ERROR:
            return "<parse error>";
        case Token::END_OF_INPUT:
            return "end of input";
        case Token::LITERAL_OR_VALUE:
            return "'[', '{', or a literal";
        case Token::NONE:
            break;
    }
    return "<uninitialized>";
}

// Where a string token begins: what is asked of the handler for it.
enum class Role { NAME, VALUE, OTHER };

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Bytes that stand for themselves in a string.
bool plain_string_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

int hex_digit(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string control_character_error(int c) {
    static constexpr std::array<const char*, 0x20> NAMES = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    const char* shorter = "";
    switch (c) {
        case '\b':
            shorter = " or \\b";
            break;
        case '\t':
            shorter = " or \\t";
            break;
        case '\n':
            shorter = " or \\n";
            break;
        case '\f':
            shorter = " or \\f";
            break;
        case '\r':
            shorter = " or \\r";
            break;
    }
    std::array<char, 8> code{};
    std::snprintf(code.data(), code.size(), "%.4X", static_cast<unsigned>(c));
    return core::str_cat("invalid string: control character U+", code.data(), " (", NAMES[c],
                         ") must be escaped to \\u", code.data(), shorter);
}

// What was read, as the library quotes it: control characters as <U+XXXX>.
std::string quoted_text(std::string_view read) {
    std::string out;
    for (const char c : read.substr(0, QUOTED_MAX_BYTES)) {
        if (static_cast<unsigned char>(c) > 0x1F) {
            out.push_back(c);
            continue;
        }
        std::array<char, 9> code{};
        std::snprintf(code.data(), code.size(), "<U+%.4X>", static_cast<unsigned char>(c));
        out.append(code.data());
    }
    return out;
}

// Whether a number of JSON's grammar is within a double's range, as the library refuses one
// that is not. Only a number near the top of the range is converted, from a short form.
bool within_double_range(std::string_view number) {
    if (number.starts_with('-')) number.remove_prefix(1);
    const std::size_t exponent_at = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponent_at);
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
        // Far past any double either way; saturated, so that no length overflows it.
        for (const char d : digits) exponent = std::min(exponent * 10 + (d - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return true;  // zero, whatever its exponent
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    // The power of ten of the first significant digit.
    const long long top = exponent + (first < point ? static_cast<long long>(point - first) - 1
                                                    : -static_cast<long long>(first - point));
    if (top != DOUBLE_TOP_EXPONENT) return top < DOUBLE_TOP_EXPONENT;
    std::string digits;
    for (const char d : mantissa.substr(first)) {
        if (digits.size() == TOP_DIGITS) break;
        if (d != '.') digits.push_back(d);
    }
    const std::string text =
        core::str_cat(digits, 'e', top + 1 - static_cast<long long>(digits.size()));
    return std::isfinite(std::strtod(text.c_str(), nullptr));
}

class JsonParser {
  public:
    JsonParser(std::string_view text, JsonHandler& handler, int max_depth)
        : text_(text), handler_(handler), max_depth_(max_depth) {}

    std::expected<void, std::string> parse() {
        next(Role::VALUE);
        if (!value(0)) return std::unexpected(std::move(error_));
        next(Role::OTHER);
        if (token_ != Token::END_OF_INPUT) {
            syntax_error(Token::END_OF_INPUT, "value");
            return std::unexpected(std::move(error_));
        }
        return {};
    }

  private:
    // Reads the value that token_ begins; token_ is then its last token.
    bool value(int depth) {
        switch (token_) {
            case Token::BEGIN_OBJECT:
                return report(depth, JsonType::OBJECT) && object(depth + 1);
            case Token::BEGIN_ARRAY:
                return report(depth, JsonType::ARRAY) && array(depth + 1);
            case Token::STRING:
                return report(depth, JsonType::STRING);
            case Token::LITERAL_TRUE:
            case Token::LITERAL_FALSE:
                return report(depth, JsonType::BOOLEAN);
            case Token::LITERAL_NULL:
                return report(depth, JsonType::NUL);
            case Token::NUMBER:
                if (!within_double_range(token_text())) {
                    error_ =
                        core::str_cat("number overflow parsing '", quoted_text(token_text()), "'");
                    return false;
                }
                return report(depth, JsonType::NUMBER);
            case Token::PARSE_ERROR:
                return syntax_error(Token::NONE, "value");
            default:
                return syntax_error(Token::LITERAL_OR_VALUE, "value");
        }
    }

    // `depth` counts the open objects and arrays, this one included.
    bool object(int depth) {
        next(Role::NAME);
        if (token_ == Token::END_OBJECT) return close();
        while (true) {
            if (token_ != Token::STRING) return syntax_error(Token::STRING, "object key");
            if (depth > max_depth_) return too_deep();
            handler_.name();
            next(Role::OTHER);
            if (token_ != Token::NAME_SEPARATOR) {
                return syntax_error(Token::NAME_SEPARATOR, "object separator");
            }
            next(Role::VALUE);
            if (!value(depth)) return false;
            next(Role::OTHER);
            if (token_ == Token::END_OBJECT) return close();
            if (token_ != Token::VALUE_SEPARATOR) return syntax_error(Token::END_OBJECT, "object");
            next(Role::NAME);
        }
    }

    bool array(int depth) {
        next(Role::VALUE);
        if (token_ == Token::END_ARRAY) return close();
        while (true) {
            if (!value(depth)) return false;
            next(Role::OTHER);
            if (token_ == Token::END_ARRAY) return close();
            if (token_ != Token::VALUE_SEPARATOR) return syntax_error(Token::END_ARRAY, "array");
            next(Role::VALUE);
        }
    }

    bool report(int depth, JsonType type) {
        if (depth > max_depth_) return too_deep();
        handler_.value(type);
        return true;
    }

    bool close() {
        handler_.end();
        return true;
    }

    bool too_deep() {
        error_ = core::str_cat("nested more than ", max_depth_, " levels deep");
        return false;
    }

    bool syntax_error(Token expected, std::string_view context) {
        std::string what =
            token_ == Token::PARSE_ERROR
                ? core::str_cat(lex_error_, "; last read: '", quoted_text(token_text()), "'")
                : core::str_cat("unexpected ", token_name(token_));
        if (expected != Token::NONE) what.append("; expected ").append(token_name(expected));
        error_ = core::str_cat("parse error at ", position(), ": syntax error while parsing ",
                               context, " - ", what);
        return false;
    }

    // Counted as the library counts: the end of the text is a character once it has been read,
    // and a line feed given back leaves column 0.
    std::string position() const {
        const std::string_view read = text_.substr(0, pos_);
        const std::size_t lines =
            static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
        const std::size_t last_line_feed = read.rfind('\n');
        const std::size_t line_start =
            last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
        const std::size_t column =
            newline_given_back_ ? 0 : pos_ - line_start + (end_read_ ? 1 : 0);
        return core::str_cat("line ", lines + 1, ", column ", column);
    }

    // What the library would quote: from the start of the last string or number read.
    std::string_view token_text() const { return text_.substr(token_start_, pos_ - token_start_); }

    int get() {
        newline_given_back_ = false;
        if (pos_ == text_.size()) {
            end_read_ = true;
            return TEXT_END;
        }
        return static_cast<unsigned char>(text_[pos_++]);
    }

    void unget(int c) {
        if (c == TEXT_END) {
            end_read_ = false;
            return;
        }
        --pos_;
        newline_given_back_ = c == '\n';
    }

    void next(Role role) { token_ = scan(role); }

    Token scan(Role role) {
        if (!started_) {
            started_ = true;
            if (!skip_byte_order_mark())
                return lex_error("invalid BOM; must be 0xEF 0xBB 0xBF if given");
        }
        int c = 0;
        do {
            c = get();
        } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
        switch (c) {
            case '[':
                return Token::BEGIN_ARRAY;
            case ']':
                return Token::END_ARRAY;
            case '{':
                return Token::BEGIN_OBJECT;
            case '}':
                return Token::END_OBJECT;
            case ':':
                return Token::NAME_SEPARATOR;
            case ',':
                return Token::VALUE_SEPARATOR;
            case 't':
                return literal("true", Token::LITERAL_TRUE);
            case 'f':
                return literal("false", Token::LITERAL_FALSE);
            case 'n':
                return literal("null", Token::LITERAL_NULL);
            case '"':
                return string(role);
            case '\0':
            case TEXT_END:
                return Token::END_OF_INPUT;
            default:
                return c == '-' || is_digit(c) ? number(c) : lex_error("invalid literal");
        }
    }

    bool skip_byte_order_mark() {
        const int c = get();
        if (c == 0xEF) return get() == 0xBB && get() == 0xBF;
        unget(c);
        return true;
    }

    Token literal(std::string_view word, Token token) {
        for (const char expected : word.substr(1)) {
            if (get() != expected) return lex_error("invalid literal");
        }
        return token;
    }

    Token number(int c) {
        token_start_ = pos_ - 1;
        if (c == '-' && !is_digit(c = get())) {
            return lex_error("invalid number; expected digit after '-'");
        }
        c = c == '0' ? get() : skip_digits();
        if (c == '.') {
            if (!is_digit(get())) return lex_error("invalid number; expected digit after '.'");
            c = skip_digits();
        }
        if (c == 'e' || c == 'E') {
            c = get();
            if (c == '+' || c == '-') {
                if (!is_digit(get())) {
                    return lex_error("invalid number; expected digit after exponent sign");
                }
            } else if (!is_digit(c)) {
                return lex_error("invalid number; expected '+', '-', or digit after exponent");
            }
            c = skip_digits();
        }
        unget(c);
        return Token::NUMBER;
    }

    // After a digit: the first byte that is not one.
    int skip_digits() {
        int c = 0;
        do {
            c = get();
        } while (is_digit(c));
        return c;
    }

    Token string(Role role) {
        token_start_ = pos_ - 1;
        start_text(role == Role::OTHER ? JsonSink{} : handler_.sink(role == Role::NAME));
        while (true) {
            const std::size_t run = pos_;
            while (pos_ < text_.size() && plain_string_byte(text_[pos_])) ++pos_;
            put(text_.substr(run, pos_ - run));
            const int c = get();
            if (c == '"') return Token::STRING;
            if (c == TEXT_END) return lex_error("invalid string: missing closing quote");
            if (c == '\\') {
                if (!escape()) return Token::PARSE_ERROR;
            } else if (c < 0x20) {
                lex_error_ = control_character_error(c);
                return Token::PARSE_ERROR;
            } else if (!utf8_sequence(c)) {
                return Token::PARSE_ERROR;
            }
        }
    }

    void start_text(JsonSink sink) {
        text_out_ = sink.text;
        if (text_out_ == nullptr) return;
        room_ = sink.max_bytes == std::numeric_limits<std::size_t>::max() ? sink.max_bytes
                                                                          : sink.max_bytes + 1;
        text_out_->clear();
        text_out_->reserve(std::min(quoted_length(), room_));
    }

    // The string's length in the text by its quotes alone (an escaped quote goes on).
    std::size_t quoted_length() const {
        for (std::size_t at = pos_;; ++at) {
            at = text_.find('"', at);
            if (at == std::string_view::npos) return text_.size() - pos_;
            std::size_t backslashes = 0;
            while (at - backslashes > pos_ && text_[at - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return at - pos_;
        }
    }

    void put(std::string_view bytes) {
        if (text_out_ == nullptr) return;
        bytes = bytes.substr(0, room_);
        text_out_->append(bytes);
        room_ -= bytes.size();
    }

    void put(char c) { put(std::string_view(&c, 1)); }

    bool escape() {
        const int c = get();
        switch (c) {
            case '"':
            case '\\':
            case '/':
                put(static_cast<char>(c));
                return true;
            case 'b':
                put('\b');
                return true;
            case 'f':
                put('\f');
                return true;
            case 'n':
                put('\n');
                return true;
            case 'r':
                put('\r');
                return true;
            case 't':
                put('\t');
                return true;
            case 'u':
                return unicode_escape();
            default:
                return fail("invalid string: forbidden character after backslash");
        }
    }

    bool unicode_escape() {
        static constexpr const char* NOT_HEX =
            "invalid string: '\\u' must be followed by 4 hex digits";
        int code = hex4();
        if (code < 0) return fail(NOT_HEX);
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            static constexpr const char* UNPAIRED =
                "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
            if (get() != '\\' || get() != 'u') return fail(UNPAIRED);
            const int low = hex4();
            if (low < 0) return fail(NOT_HEX);
            if (low < 0xDC00 || low > 0xDFFF) return fail(UNPAIRED);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(code);
        return true;
    }

    int hex4() {
        int code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(get());
            if (digit < 0) return -1;
            code = code << 4 | digit;
        }
        return code;
    }

    void put_utf8(int code) {
        const auto bits = static_cast<unsigned>(code);
        std::array<char, 4> bytes{};
        std::size_t size = 0;
        if (bits < 0x80) {
            bytes[size++] = static_cast<char>(bits);
        } else if (bits < 0x800) {
            bytes[size++] = static_cast<char>(0xC0 | bits >> 6);
        } else if (bits < 0x10000) {
            bytes[size++] = static_cast<char>(0xE0 | bits >> 12);
        } else {
            bytes[size++] = static_cast<char>(0xF0 | bits >> 18);
            bytes[size++] = static_cast<char>(0x80 | (bits >> 12 & 0x3F));
        }
        if (bits >= 0x800) bytes[size++] = static_cast<char>(0x80 | (bits >> 6 & 0x3F));
        if (bits >= 0x80) bytes[size++] = static_cast<char>(0x80 | (bits & 0x3F));
        put(std::string_view(bytes.data(), size));
    }

    // RFC 3629: no overlong form, no surrogate, nothing past U+10FFFF.
    bool utf8_sequence(int lead) {
        int low = 0x80;
        int high = 0xBF;
        int more = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return fail("invalid string: ill-formed UTF-8 byte");
        }
        const std::size_t start = pos_ - 1;
        for (int i = 0; i < more; ++i, low = 0x80, high = 0xBF) {
            const int c = get();
            if (c < low || c > high) return fail("invalid string: ill-formed UTF-8 byte");
        }
        put(text_.substr(start, pos_ - start));
        return true;
    }

    Token lex_error(const char* what) {
        lex_error_ = what;
        return Token::PARSE_ERROR;
    }

    bool fail(const char* what) {
        lex_error_ = what;
        return false;
    }

    const std::string_view text_;
    JsonHandler& handler_;
    const int max_depth_;

    Token token_ = Token::NONE;
    std::size_t pos_ = 0;  // bytes read, not counting one given back
    bool started_ = false;
    bool end_read_ = false;
    bool newline_given_back_ = false;
    std::size_t token_start_ = 0;
    std::string lex_error_;
    std::string error_;

    std::string* text_out_ = nullptr;
    std::size_t room_ = 0;
};

}  // namespace

std::expected<void, std::string> read_json(std::string_view text, JsonHandler& handler,
                                           int max_depth) {
    return JsonParser(text, handler, max_depth).parse();
}

}  // namespace kelpd::upgrade
