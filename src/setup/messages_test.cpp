#include "setup/messages.h"

#include <gtest/gtest.h>

#include "setup/message_ids.h"
#include "testing/hex.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using testkit::hex;
using testkit::to_hex;

// The key and length are given by hand: in 0A 05, 0A is (1 << 3) | 2, field 1 holding bytes, and
// 05 is the length of "Honda". The lengths the builder computes are thus really checked.
std::string text_field(std::string_view key_and_length, std::string_view text) {
    return hex(key_and_length) + std::string(text);
}

TEST(BuildMessages, ExactBytes) {
    const std::string identity = text_field("0A 05", "Honda") + text_field("12 08", "Civic Si") +
                                 text_field("1A 04", "2020") + text_field("22 08", "civic-si") +
                                 text_field("2A 13", "Mitsubishi Electric") +
                                 text_field("32 15", "Display Audio MY16ADA") +
                                 text_field("3A 01", "1") + text_field("42 05", "0.1.0");
    // 57 is the identity's length, 87, and the 12 bytes before it bring the message to 99.
    const std::string version_request = hex("08 04 10 02 18 00 22 02 F1 2C 2A 57") + identity;
    // The port's varint A8 29 is 0x28 + (0x29 << 7) = 40 + 5248 = 5288.
    const std::string start_request = text_field("0A 0C", "192.168.43.1") + hex("10 A8 29 18 00");
    const std::string info_response = text_field("0A 0C", "HondaAA-1A2B") +
                                      text_field("12 10", "k3y-0f-sixteen!!") +
                                      text_field("1A 11", "02:1A:11:F0:33:C4") + hex("20 08 28 00");
    // An empty BSSID still writes its key and a zero length, 1A 00. Only the 17 text bytes go, so
    // 55 becomes 38.
    const std::string info_response_no_bssid = text_field("0A 0C", "HondaAA-1A2B") +
                                               text_field("12 10", "k3y-0f-sixteen!!") +
                                               hex("1A 00 20 08 28 00");
    const struct {
        std::string_view name;
        std::string built;
        // A reference to one of the strings above, which must outlive the table.
        const std::string& expected;
        std::size_t size;
    } cases[] = {
        {"VersionRequest", build_version_request(), version_request, 99},
        {"StartRequest", build_start_request(), start_request, 19},
        {"InfoResponse",
         build_info_response("HondaAA-1A2B", "k3y-0f-sixteen!!", "02:1A:11:F0:33:C4"),
         info_response, 55},
        {"InfoResponse without BSSID", build_info_response("HondaAA-1A2B", "k3y-0f-sixteen!!", ""),
         info_response_no_bssid, 38},
    };
    for (const auto& c : cases) {
        // Compared as hex so that a mismatch in binary data can be read in the test output.
        EXPECT_EQ(to_hex(c.built), to_hex(c.expected)) << c.name;
        EXPECT_EQ(c.built.size(), c.size) << c.name;
    }
}

// Expected values are listed as major, minor, phone id, status. In the case about the low 32 bits,
// 81 80 80 80 10 is 1 + (0x10 << 28) = 2^32 + 1, which is cut to 1. In the damage case, 13 is a
// key with wire type 3; reading stops there, so the minor that follows stays -1 while major 3 and
// "Z" are kept.
TEST(ReadVersionResponse, AbsentAndMalformedFields) {
    const struct {
        std::string_view name;
        std::string payload;
        VersionInfo expected;
    } cases[] = {
        {"all four", hex("08 01 10 07 1A 02 41 42 20 00"), {1, 7, "AB", 0}},
        {"only the phone id", text_field("1A 0B", "ABCDEFGH123"), {-1, -1, "ABCDEFGH123", {}}},
        {"phone id not UTF-8", hex("08 01 10 02 1A 02 C3 28"), {1, 2, {}, {}}},
        {"empty", "", {-1, -1, {}, {}}},
        {"status -1 in ten bytes", hex("20 FF FF FF FF FF FF FF FF FF 01"), {-1, -1, {}, -1}},
        {"low 32 bits of major", hex("08 81 80 80 80 10"), {1, -1, {}, {}}},
        {"major as a text is absent", hex("0A 01 31 10 02"), {-1, 2, {}, {}}},
        {"damage keeps what came before", hex("08 03 1A 01 5A 13 10 02"), {3, -1, "Z", {}}},
    };
    for (const auto& c : cases) {
        const VersionInfo got = read_version_response(c.payload);
        EXPECT_EQ(got.major, c.expected.major) << c.name;
        EXPECT_EQ(got.minor, c.expected.minor) << c.name;
        EXPECT_EQ(got.phone_id, c.expected.phone_id) << c.name;
        EXPECT_EQ(got.status, c.expected.status) << c.name;
    }
}

// Expected values are listed as status, ip, hint. The same bytes serve two messages: a
// StartResponse takes its ip from field 1 and status 0 from field 3, while a ConnectStatus finds a
// text where its status should be, so that stays absent, and takes "ok" from field 2. In the last
// case the lookup passes over the text in field 1 and finds the later varint 4 with the same
// number.
TEST(ReadStatusReport, FieldsDependOnTheMessage) {
    // Field 1 a text, field 2 a text, field 3 the varint 0.
    const std::string texts_and_zero =
        text_field("0A 08", "10.0.0.7") + text_field("12 02", "ok") + hex("18 00");
    const struct {
        std::string_view name;
        std::uint16_t id;
        std::string payload;
        StatusReport expected;
    } cases[] = {
        {"StartResponse", START_RESPONSE, texts_and_zero, {0, "10.0.0.7", {}}},
        {"ConnectStatus of the same bytes", CONNECT_STATUS, texts_and_zero, {{}, {}, "ok"}},
        {"ConnectStatus 2^32", CONNECT_STATUS, hex("08 80 80 80 80 10"), {0, {}, {}}},
        {"ConnectStatus -1", CONNECT_STATUS, hex("08 FF FF FF FF FF FF FF FF FF 01"), {-1, {}, {}}},
        {"ConnectStatus 1 with hint", CONNECT_STATUS, hex("08 01 12 01 78"), {1, {}, "x"}},
        {"StartResponse ip not UTF-8", START_RESPONSE, hex("0A 01 FF 18 02"), {2, {}, {}}},
        {"other id reads only field 1", SETUP_INFO, texts_and_zero + hex("08 04"), {4, {}, {}}},
    };
    for (const auto& c : cases) {
        const StatusReport got = read_status_report(c.id, c.payload);
        EXPECT_EQ(got.status, c.expected.status) << c.name;
        EXPECT_EQ(got.ip, c.expected.ip) << c.name;
        EXPECT_EQ(got.hint, c.expected.hint) << c.name;
    }
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
