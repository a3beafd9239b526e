// The field encoding of setup-channel payloads: the protobuf binary wire format, reduced
// to what the wireless-setup messages use. Writers append to a caller's buffer and cannot
// fail; readers never fail either: damage ends decoding and keeps what came before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelpd::setup {

// One decoded field: a varint value, or a view of a length-delimited value inside the
// payload it was decoded from (valid only as long as that payload is).
struct FieldEntry {
    std::uint32_t number = 0;
    std::variant<std::uint64_t, std::string_view> value;
};

void write_varint(std::string& out, std::uint64_t value);
void put_varint_field(std::string& out, std::uint32_t number, std::uint64_t value);
void put_bytes_field(std::string& out, std::uint32_t number, std::string_view bytes);

// Reads one varint at `pos` and moves `pos` past it. Nothing when the bytes end first or
// the encoding is longer than 10 bytes; bits beyond 64 are dropped.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& pos);

// The fields of `payload` in order, up to the first damage (a truncated key or value, a
// length running past the end, a group or an unknown wire type). Fields of wire types 1
// and 5 are skipped.
std::vector<FieldEntry> parse_fields(std::string_view payload);

// The low 32 bits of the first varint field `number`; other wire types with that number
// are ignored.
std::optional<std::uint32_t> find_varint(std::string_view payload, std::uint32_t number);

// A copy of the first length-delimited field `number` that is valid UTF-8.
std::optional<std::string> find_text(std::string_view payload, std::uint32_t number);

}  // namespace kelpd::setup
