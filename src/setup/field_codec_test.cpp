/*
 * Checks the field codec against hand-written hex bytes. The writer tests append varints and whole
 * fields to a string and compare the bytes; the reader tests decode hex payloads, damaged ones
 * among them, and compare what survives. Most tests run a table of cases in one loop with
 * non-fatal checks, so one failing row doesn't hide the rest, and the row's bytes, value or name
 * goes into the failure message. Whole decodings are compared as one line of text made by
 * describe().
 */
#include "setup/field_codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/strcat.h"
#include "testing/hex.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using testkit::hex;
using testkit::to_hex;

// All 64 bits set. Nine bytes of seven bits carry 63 of them, so the tenth byte of its encoding
// holds just the top bit: 01.
constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();

// "1:5 3:'ab'" for the entries, to compare whole decodings in one line.
std::string describe(const std::vector<FieldEntry>& entries) {
    std::string out;
    for (const FieldEntry& e : entries) {
        if (!out.empty()) out.push_back(' ');
        // The variant has two alternatives, so when this one doesn't match, the std::get in the
        // other branch finds its string_view. A third alternative would need a branch of its own
        // here.
        if (const auto* v = std::get_if<std::uint64_t>(&e.value)) {
            out += core::str_cat(e.number, ":", *v);
        } else {
            out += core::str_cat(e.number, ":'", std::get<std::string_view>(e.value), "'");
        }
    }
    return out;
}

// Each byte carries seven bits, lowest group first, with the high bit set on all but the last. 300
// is 2 * 128 + 44: the low group 44 (2C) becomes AC with the high bit, then 02 follows. 127 and
// 128 sit on either side of the step from one byte to two.
TEST(WriteVarint, GroupsOfSevenBitsLowFirst) {
    const struct {
        std::uint64_t value;
        std::string_view bytes;
    } cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7F"},
        {128, "80 01"},
        {300, "AC 02"},
        {5288, "A8 29"},
        {5745, "F1 2C"},
        {std::uint64_t{1} << 32, "80 80 80 80 10"},
        {MAX64, "FF FF FF FF FF FF FF FF FF 01"},
    };
    for (const auto& c : cases) {
        std::string out = "x";  // appends, never replaces
        write_varint(out, c.value);
        EXPECT_EQ(to_hex(out), to_hex("x" + hex(c.bytes))) << c.value;
    }
}

// A key is number * 8 plus the wire type, 0 for a varint and 2 for bytes: field 2 as a varint
// gives 10, field 4 as bytes gives 22. The zero and the empty value still produce a key, followed
// by 00 as the value or the length.
TEST(PutField, WritesKeyThenValueAlsoForZeroAndEmpty) {
    std::string out;
    put_varint_field(out, 2, 5288);
    put_bytes_field(out, 1, "");
    put_varint_field(out, 3, 0);
    put_bytes_field(out, 4, "ab");
    EXPECT_EQ(to_hex(out), "10 A8 29 0A 00 18 00 22 02 61 62");
}

TEST(PutField, LargeFieldNumbersKeepAllTheirBits) {
    // The key is number * 8: it needs more than 32 bits for the top numbers.
    std::string out;
    // 0xFFFFFFFF * 8 is 0x7FFFFFFF8, 35 bits wide, which fills exactly five groups of seven.
    // Computed in 32 bits, the key would lose its top three bits and find_varint would look for a
    // number that isn't there.
    put_varint_field(out, 0xFFFFFFFF, 7);
    EXPECT_EQ(to_hex(out), "F8 FF FF FF 7F 07");
    EXPECT_EQ(find_varint(out, 0xFFFFFFFF), 7u);
}

TEST(ReadVarint, AcceptsUpToTenBytesAndFailsOnTruncationOrAnEleventh) {
    const struct {
        std::string_view bytes;
        std::optional<std::uint64_t> value;
        std::size_t end;  // position afterwards, when read
    } cases[] = {
        {"00", 0, 1},
        {"AC 02 FF", 300, 2},
        {"FF FF FF FF FF FF FF FF FF 01", MAX64, 10},
        // Bits past the 64th are dropped, not an error.
        {"FF FF FF FF FF FF FF FF FF 7F", MAX64, 10},
        {"80 80 80 80 80 80 80 80 80 80 01", std::nullopt, 0},
        {"80", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const std::string bytes = hex(c.bytes);
        std::size_t pos = 0;
        const auto value = read_varint(bytes, pos);
        EXPECT_EQ(value, c.value) << c.bytes;
        // The position is compared only after a successful read; the 0 in the failing rows is a
        // filler that no check looks at.
        if (value) {
            EXPECT_EQ(pos, c.end) << c.bytes;
        }
    }
}

TEST(ReadVarint, StartsAtTheGivenPosition) {
    const std::string bytes = hex("05 A8 29 07");
    std::size_t pos = 1;
    // The reads chain through pos: from 1 the first takes A8 29 and leaves 3, the second takes 07
    // and leaves 4. That is the end of the bytes, so the last read has nothing to decode.
    EXPECT_EQ(read_varint(bytes, pos), 5288u);
    EXPECT_EQ(read_varint(bytes, pos), 7u);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(read_varint(bytes, pos), std::nullopt);
}

// Rows that expect decoding to stop often put 10 07 after the damage: it would show up as 2:7 if
// the parser went on. The length of 2^32 would turn into an empty field 2 if it were cut to 32
// bits. In the row with the truncated number the key is 2^35, so the number is 2^32 and its low 32
// bits are 0.
TEST(ParseFields, KeepsTheIntactLeadingFieldsOfADamagedPayload) {
    const struct {
        std::string_view name;
        std::string_view payload;
        std::string_view entries;
    } cases[] = {
        {"empty", "", ""},
        {"varint and text", "08 05 12 02 61 62", "1:5 2:'ab'"},
        {"empty text", "0A 00", "1:''"},
        {"repeated number kept in order", "20 00 20 01", "4:0 4:1"},
        {"group stops", "08 05 1B 10 07", "1:5"},
        {"end group stops", "08 05 1C 10 07", "1:5"},
        {"wire type 6 stops", "08 05 1E 10 07", "1:5"},
        {"wire type 7 stops", "08 05 1F 10 07", "1:5"},
        {"length past the end", "08 05 0A 0A 61 62 63 64", "1:5"},
        {"length one past the end", "0A 03 61 62", ""},
        {"length that needs more than 32 bits", "08 05 12 80 80 80 80 10 61", "1:5"},
        {"truncated key", "08 05 80", "1:5"},
        {"truncated value", "08 05 10 80", "1:5"},
        {"fixed64 skipped", "09 01 02 03 04 05 06 07 08 10 07", "2:7"},
        {"fixed32 skipped", "0D 01 02 03 04 10 07", "2:7"},
        {"fixed64 running past the end", "08 05 09 01 02", "1:5"},
        {"fixed32 running past the end", "08 05 0D 01 02 03", "1:5"},
        {"number truncated to 32 bits", "80 80 80 80 80 01 05", "0:5"},
        {"nested message is a byte range", "2A 02 08 01", "5:'\x08\x01'"},
    };
    for (const auto& c : cases) {
        const std::string payload = hex(c.payload);
        EXPECT_EQ(describe(parse_fields(payload)), c.entries) << c.name;
    }
}

TEST(ParseFields, ByteRangesPointIntoThePayload) {
    // The payload needs a name here: the entries hold views into it and are used in later
    // statements, when a temporary would be gone.
    const std::string payload = hex("0A 02 61 62");
    const auto entries = parse_fields(payload);
    ASSERT_EQ(entries.size(), 1u);
    // The key and the length take one byte each, so the text starts at offset 2. Comparing
    // addresses rather than contents is what tells a view from a copy.
    EXPECT_EQ(std::get<std::string_view>(entries[0].value).data(), payload.data() + 2);
}

TEST(FindVarint, FirstVarintOfTheNumberLow32Bits) {
    const struct {
        std::string_view name;
        std::string_view payload;
        std::uint32_t number;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"first occurrence wins", "20 00 20 01", 4, 0},
        {"text of that number is passed over", "22 01 61 20 09", 4, 9},
        {"only a text", "22 01 61", 4, std::nullopt},
        {"absent", "08 01", 2, std::nullopt},
        {"low 32 bits of 2^32 + 5", "08 85 80 80 80 10", 1, 5},
        {"after damage it is gone", "08 05 1B 10 07", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        // A temporary payload will do, because the result is a number and not a view. In the text
        // rows 22 is field 4 as bytes and 20 is field 4 as a varint.
        EXPECT_EQ(find_varint(hex(c.payload), c.number), c.value) << c.name;
    }
}

// C3 opens a two-byte UTF-8 sequence and 28 can't continue it, so that field is passed over and
// the search goes on to the next field 3. An empty text counts as found, which keeps it apart from
// an absent one.
TEST(FindText, FirstValidUtf8TextOfTheNumber) {
    const struct {
        std::string_view name;
        std::string_view payload;
        std::optional<std::string> text;
    } cases[] = {
        {"invalid UTF-8 passed over", "1A 02 C3 28 1A 04 61 62 63 64", "abcd"},
        {"first valid one wins", "1A 01 61 1A 01 62", "a"},
        {"varint of that number is passed over", "18 05 1A 01 61", "a"},
        {"empty text is a text", "1A 00", ""},
        {"only invalid", "1A 02 C3 28", std::nullopt},
        {"absent", "0A 01 61", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_text(hex(c.payload), 3), c.text) << c.name;
    }
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
