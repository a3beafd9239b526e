// A JSON reader for a text held whole in memory that builds nothing of its own: it tells a
// handler what it meets, in order, and decodes a string only where the handler asks, straight
// from the text into the handler's string. It accepts exactly what nlohmann's parser does
// (RFC 8259 with RFC 3629 UTF-8; a leading byte order mark, white space and then the end or
// a NUL byte after the value) and gives its messages, so replies read as they always have.
#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace kelpd::upgrade {

enum class JsonType { NUL, BOOLEAN, NUMBER, STRING, OBJECT, ARRAY };

// Where a string is decoded to. Decoding stops once the text holds more than `max_bytes`,
// so a longer string costs max_bytes + 1 bytes, whatever its size. No text: only checked.
struct JsonSink {
    std::string* text = nullptr;
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

class JsonHandler {
  public:
    // Asked as a member's name (`name`) or a string value begins; the sink's text is
    // replaced by the string.
    virtual JsonSink sink(bool name) = 0;
    // A scalar has been read whole, or an object or array begins.
    virtual void value(JsonType type) = 0;
    // A member's name has been read; its value follows.
    virtual void name() = 0;
    // The innermost open object or array has ended.
    virtual void end() = 0;

  protected:
    ~JsonHandler() = default;
};

// Reads `text` as one JSON value, refusing a value or name inside more than `max_depth`
// objects and arrays ("nested more than N levels deep"). A syntax error reads "parse error
// at line L, column C: " and what is wrong, quoting at most the first 200 bytes of what it
// read last; a number too large for a double, "number overflow parsing '...'". The handler
// has then been told of everything before the fault.
std::expected<void, std::string> read_json(std::string_view text, JsonHandler& handler,
                                           int max_depth);

}  // namespace kelpd::upgrade
