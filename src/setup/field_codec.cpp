#include "setup/field_codec.h"

#include <limits>

#include "core/text.h"

namespace kelpd::setup {

namespace {

constexpr std::uint64_t WIRE_VARINT = 0;
constexpr std::uint64_t WIRE_FIXED64 = 1;
constexpr std::uint64_t WIRE_BYTES = 2;
constexpr std::uint64_t WIRE_FIXED32 = 5;
constexpr std::uint64_t UINT32_LIMIT = std::numeric_limits<std::uint32_t>::max();

void put_key(std::string& out, std::uint32_t number, std::uint64_t wire_type) {
    // Widened before the shift, since a 32-bit number times 8 can need 35 bits. Field 2 as a
    // varint gives 2 * 8 + 0 = 16, the byte 10 hex.
    write_varint(out, (std::uint64_t{number} << 3) | wire_type);
}

// Decodes the field at `pos` and moves past it. Skipped fields (wire types 1 and 5) are
// passed over here, so callers only see entries. Nothing at the end or at damage.
std::optional<FieldEntry> next_field(std::string_view payload, std::size_t& pos) {
    while (pos < payload.size()) {
        const auto key = read_varint(payload, pos);
        if (!key) return std::nullopt;
        const auto number = static_cast<std::uint32_t>(*key >> 3);
        // Taken after the key was read, so it counts only what is there for the value. It cannot
        // wrap, because read_varint never moves `pos` past the end.
        const std::size_t left = payload.size() - pos;
        switch (*key & 7) {
            case WIRE_VARINT: {
                const auto value = read_varint(payload, pos);
                if (!value) return std::nullopt;
                return FieldEntry{number, *value};
            }
            case WIRE_FIXED64:
                if (left < 8) return std::nullopt;
                pos += 8;
                // Continues the while loop, not the switch: the next key is read and the caller
                // never learns of this field.
                continue;
            case WIRE_BYTES: {
                const auto count = read_varint(payload, pos);
                if (!count) return std::nullopt;
                // 64-bit arithmetic throughout, so a huge count cannot wrap a 32-bit size_t.
                const std::uint64_t end = std::uint64_t{pos} + *count;
                // A count near 2^64 could wrap `end` to a small number, so the count is tested by
                // itself first. In a 4-byte payload, count 3 at position 2 gives end 5 and is
                // refused.
                if (*count > UINT32_LIMIT || end > UINT32_LIMIT || end > payload.size()) {
                    return std::nullopt;
                }
                const std::string_view bytes =
                    payload.substr(pos, static_cast<std::size_t>(*count));
                pos = static_cast<std::size_t>(end);
                return FieldEntry{number, bytes};
            }
            case WIRE_FIXED32:
                if (left < 4) return std::nullopt;
                pos += 4;
                continue;
            default:  // groups (3, 4) and the undefined types 6 and 7
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

void write_varint(std::string& out, std::uint64_t value) {
    // 300 leaves 44 in its low seven bits, written as 44 + 128 = AC hex, and then 300 >> 7 = 2 as
    // the last byte. Zero skips the loop and still writes one byte.
    while (value > 127) {
        out.push_back(static_cast<char>((value & 127) | 128));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void put_varint_field(std::string& out, std::uint32_t number, std::uint64_t value) {
    put_key(out, number, WIRE_VARINT);
    write_varint(out, value);
}

void put_bytes_field(std::string& out, std::uint32_t number, std::string_view bytes) {
    put_key(out, number, WIRE_BYTES);
    write_varint(out, bytes.size());
    out.append(bytes);
}

std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& pos) {
    std::uint64_t value = 0;
    // Ten rounds, with shifts 0 to 63; of the tenth byte only the lowest bit still fits. On
    // failure `pos` stays wherever reading stopped.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (pos >= bytes.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(bytes[pos++]);
        value |= std::uint64_t{byte & 127u} << shift;
        if ((byte & 128) == 0) return value;
    }
    return std::nullopt;
}

std::vector<FieldEntry> parse_fields(std::string_view payload) {
    std::vector<FieldEntry> entries;
    std::size_t pos = 0;
    while (auto entry = next_field(payload, pos)) entries.push_back(*entry);
    return entries;
}

std::optional<std::uint32_t> find_varint(std::string_view payload, std::uint32_t number) {
    std::size_t pos = 0;
    while (auto entry = next_field(payload, pos)) {
        const auto* value = std::get_if<std::uint64_t>(&entry->value);
        if (entry->number == number && value) return static_cast<std::uint32_t>(*value);
    }
    return std::nullopt;
}

std::optional<std::string> find_text(std::string_view payload, std::uint32_t number) {
    std::size_t pos = 0;
    while (auto entry = next_field(payload, pos)) {
        const auto* bytes = std::get_if<std::string_view>(&entry->value);
        if (entry->number == number && bytes && core::valid_utf8(*bytes))
            return std::string(*bytes);
    }
    return std::nullopt;
}

}  // namespace kelpd::setup
