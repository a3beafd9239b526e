#include "net/dns_message.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

// A view of the string's own bytes, so the string has to outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(QueryName, KeepsCaseDropsTrailingDotsAndRefusesWhatNoServerShouldSee) {
    struct Case {
        std::string host;
        std::optional<std::string> name;
    };
    // The longest label allowed; the cases use it as it is and with one more letter.
    const std::string label63(63, 'a');
    const Case cases[] = {
        {"Store.Example.", "Store.Example"},
        {"host..", "host"},
        {"a-1.b2", "a-1.b2"},
        {label63 + ".test", label63 + ".test"},
        {label63 + "a.test", std::nullopt},
        {"under_score.test", std::nullopt},
        {"a..b", std::nullopt},
        {".a", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"caf\xc3\xa9.test", std::nullopt},
        {std::string(253, 'a'), std::nullopt},  // a 253-byte label is over 63
    };
    for (const Case& c : cases) EXPECT_EQ(query_name(c.host), c.name) << c.host;

    // 253 bytes in all is the most a name may have.
    std::string longest;
    while (longest.size() < 253) longest += longest.empty() ? "a" : ".a";
    // One "a" and then 126 times ".a" make 1 + 252 = 253 bytes, with every label far below its own
    // limit, so only the total is tested.
    EXPECT_EQ(longest.size(), 253u);
    EXPECT_TRUE(query_name(longest));
    // The extra letter makes the last label "aa", still valid, but the total 254.
    EXPECT_FALSE(query_name(longest + "a"));
}

TEST(BuildQuery, LaysOutHeaderLabelsTypeAndClass) {
    const std::string q = build_query("ab.C", 0xBEEF);
    // The length 22 is given because the text contains zero bytes. The literals are split after
    // \x02 and \x01 because a hex escape would otherwise swallow the letters a, b and C as further
    // digits.
    EXPECT_EQ(q, std::string("\xBE\xEF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                             "\x02"
                             "ab\x01"
                             "C\x00\x00\x01\x00\x01",
                             22));
    EXPECT_EQ(q.size(), std::string("ab.C").size() + 18);
}

// Six 16-bit words, high byte first: ID, flags, question count and answer count, then two counts
// left at 0.
std::string header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an) {
    const std::uint16_t words[] = {id, flags, qd, an, 0, 0};
    std::string out;
    for (std::uint16_t w : words) {
        out.push_back(static_cast<char>(w >> 8));
        out.push_back(static_cast<char>(w & 0xff));
    }
    return out;
}

// A record of class IN with a time to live of 60. Type and data length each get a zero high byte
// and one low byte, so both must stay below 256.
std::string a_record(std::string name, std::string rdata, std::uint16_t type = 1) {
    std::string r = std::move(name);
    r += std::string{0, static_cast<char>(type),        0, 1, 0, 0, 0, 60,
                     0, static_cast<char>(rdata.size())};
    return r + rdata;
}

// The length 16 is 6 + 5 + 1 bytes of name and 4 of type and class; it is given because of the
// zeros inside.
const std::string QUESTION = std::string("\x05store\x04test\x00\x00\x01\x00\x01", 16);
// A pointer to offset 12, right behind the header, where the question's name begins.
const std::string POINTER = "\xc0\x0c";

TEST(ReadReply, TakesARecordsInOrderAndStepsOverOthers) {
    // Type 5 is a CNAME. Its data is 7 bytes, a four-letter label with its length byte and a
    // pointer, and must be skipped without adding an address.
    const std::string cname = a_record(POINTER,
                                       std::string("\x04"
                                                   "edge\xc0\x0c",
                                                   7),
                                       5);
    const std::string reply =
        header(7, 0x8180, 1, 3) + QUESTION + cname +
        a_record(POINTER, std::string("\x0a\x00\x00\x01", 4)) +
        a_record(std::string("\x01x\x00", 3), std::string("\x0a\x00\x00\x02", 4));
    const DnsReply r = read_reply(bytes(reply), 7);
    ASSERT_EQ(r.kind, DnsReply::ANSWERED);
    // The second address comes from a record with its name written out, so both forms of a name
    // are stepped over correctly.
    EXPECT_EQ(r.addresses, (std::vector<Ipv4>{{10, 0, 0, 1}, {10, 0, 0, 2}}));
}

TEST(ReadReply, IgnoresWhatIsNotOurAnswerAndRefusesWhatRunsPastTheEnd) {
    const std::string a = a_record(POINTER, std::string("\x0a\x00\x00\x01", 4));
    struct Case {
        const char* what;
        std::string datagram;
        DnsReply::Kind kind;
    };
    // The flags decide the ignored cases: 0x8380 carries the truncation bit 0x02 in its high byte,
    // 0x8185 ends in error code 5, and 0x0100 lacks the response bit. The cut question keeps its
    // 12 bytes of name but only one of the 4 that must follow.
    const Case cases[] = {
        {"short", header(7, 0x8180, 0, 0).substr(0, 11), DnsReply::IGNORED},
        {"other id", header(8, 0x8180, 1, 1) + QUESTION + a, DnsReply::IGNORED},
        {"a query", header(7, 0x0100, 1, 1) + QUESTION + a, DnsReply::IGNORED},
        {"truncated", header(7, 0x8380, 1, 1) + QUESTION + a, DnsReply::IGNORED},
        {"refused", header(7, 0x8185, 1, 1) + QUESTION + a, DnsReply::IGNORED},
        {"no answers", header(7, 0x8180, 1, 0) + QUESTION, DnsReply::ANSWERED},
        {"question cut", header(7, 0x8180, 1, 0) + QUESTION.substr(0, 13), DnsReply::MALFORMED},
        {"more answers than records", header(7, 0x8180, 1, 2) + QUESTION + a, DnsReply::MALFORMED},
        {"rdata cut", header(7, 0x8180, 1, 1) + QUESTION + a.substr(0, a.size() - 1),
         DnsReply::MALFORMED},
        {"half a pointer", header(7, 0x8180, 0, 1) + "\xc0", DnsReply::MALFORMED},
        {"label bits 10", header(7, 0x8180, 0, 1) + "\x80" + std::string(14, '\0'),
         DnsReply::MALFORMED},
        {"label past the end",
         header(7, 0x8180, 0, 1) + "\x3f"
                                   "abc",
         DnsReply::MALFORMED},
        {"name without end",
         header(7, 0x8180, 1, 0) + "\x01"
                                   "a",
         DnsReply::MALFORMED},
    };
    for (const Case& c : cases) {
        const DnsReply r = read_reply(bytes(c.datagram), 7);
        EXPECT_EQ(r.kind, c.kind) << c.what;
        // Also holds where the first of two promised records was good: its address is not handed
        // out with a malformed reply.
        EXPECT_TRUE(r.addresses.empty()) << c.what;
    }
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
