#include "androidauto/tcp_probe.h"

#include <gtest/gtest.h>

#include <optional>

#include "testing/tcp_table_text.h"
#include "testing/test_root.h"

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

using testkit::TCP6_HEADER;
using testkit::TCP_HEADER;
using testkit::tcp_line;
using testkit::V6_ANY;
using testkit::V6_HEAD_UNIT;
using testkit::V6_PHONE;

// An absent optional means the file is not created, which differs from v4(""), a readable table
// with only its header.
struct TableCase {
    const char* name;
    std::optional<std::string> tcp;   // /proc/net/tcp, absent when empty
    std::optional<std::string> tcp6;  // /proc/net/tcp6
    bool listening;
    bool connected;
};

std::string v4(std::string_view lines) { return std::string(TCP_HEADER).append(lines); }
std::string v6(std::string_view lines) { return std::string(TCP6_HEADER).append(lines); }

const std::string LISTEN4 = tcp_line(0, "00000000:14A8", "00000000:0000", "0A");
const std::string LISTEN6 = tcp_line(0, V6_ANY + ":14A8", V6_ANY + ":0000", "0A");

// Android Auto's port is on the local side, as in a connection it accepted; only `state` varies
// between cases.
std::string phone4(std::string_view state) {
    return tcp_line(1, "012BA8C0:14A8", "0A2BA8C0:C350", state);
}

class TableScan : public ::testing::TestWithParam<TableCase> {
  protected:
    testkit::TestRoot root;
};

TEST_P(TableScan, FindsLocalPortInWantedState) {
    const TableCase& c = GetParam();
    if (c.tcp) root.write("/proc/net/tcp", *c.tcp);
    if (c.tcp6) root.write("/proc/net/tcp6", *c.tcp6);
    EXPECT_EQ(aa_listening(), c.listening);
    EXPECT_EQ(aa_connected(), c.connected);
}

// The match comes after 2000 lines on another port. At over 30 characters each they exceed 60,000
// bytes, well past the probe's 32 KiB reservation, so a single buffer's worth of reading would
// miss it.
std::string long_table() {
    std::string lines;
    for (unsigned i = 0; i < 2000; ++i)
        lines += tcp_line(i, "0100007F:0035", "00000000:0000", "0A");
    return v4(lines + LISTEN4);
}

// The near misses guard the exact matching: the colon is part of the suffix, so ":114A8" does not
// count as ":14A8", and hexadecimal digits must be upper case. HeaderIsNeverData has a valid
// listener as its first line, which is dropped unread. In StrayLinesBeforeMatches a blank line
// must not end the scan, nor may a socket on the port in an unwanted state. The names become test
// names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Lines, TableScan,
    ::testing::Values(
        TableCase{"AnyAddressListening", v4(LISTEN4), {}, true, false},
        TableCase{"LoopbackListening",
                  v4(tcp_line(0, "0100007F:14A8", "00000000:0000", "0A")),
                  {},
                  true,
                  false},
        TableCase{"RemotePortOnly",
                  v4(tcp_line(0, "0100007F:A2F1", "0100007F:14A8", "01")),
                  {},
                  false,
                  false},
        TableCase{"Established", v4(phone4("01")), {}, false, true},
        TableCase{"SynSent", v4(phone4("02")), {}, false, true},
        TableCase{"SynReceived", v4(phone4("03")), {}, false, true},
        TableCase{"TimeWait", v4(phone4("06")), {}, false, false},
        TableCase{"CloseWait", v4(phone4("08")), {}, false, false},
        TableCase{"LowerCaseState",
                  v4(tcp_line(0, "00000000:14A8", "00000000:0000", "0a")),
                  {},
                  false,
                  false},
        TableCase{"LowerCasePort",
                  v4(tcp_line(0, "00000000:14a8", "00000000:0000", "0A")),
                  {},
                  false,
                  false},
        TableCase{"LongerPortWithSameDigits",
                  v4(tcp_line(0, "00000000:114A8", "00000000:0000", "0A")),
                  {},
                  false,
                  false},
        TableCase{"FourFieldsOnly", v4("   0: 00000000:14A8 00000000:0000 0A\n"), {}, false, false},
        TableCase{
            "FiveFieldsAreEnough", v4("0: 00000000:14A8 00000000:0000 0A x"), {}, true, false},
        TableCase{"TabsAndNoFinalLineFeed",
                  v4("\t0:\t00000000:14A8\t00000000:0000\t01\t00000000:00000000"),
                  {},
                  false,
                  true},
        TableCase{"HeaderIsNeverData",
                  "   0: 00000000:14A8 00000000:0000 0A 00000000:00000000\n",
                  {},
                  false,
                  false},
        TableCase{"StrayLinesBeforeMatches",
                  v4(tcp_line(0, "0100007F:0035", "00000000:0000", "0A") + "\n\n garbage\n" +
                     phone4("06") + LISTEN4 + phone4("01")),
                  {},
                  true,
                  true},
        TableCase{"LongTable", long_table(), {}, true, false},
        TableCase{"OnlyInIpv6", v4(""),
                  v6(LISTEN6 + tcp_line(1, V6_HEAD_UNIT + ":14A8", V6_PHONE + ":C350", "01")), true,
                  true},
        TableCase{"Ipv4MissingIpv6Read", {}, v6(LISTEN6), true, false},
        TableCase{"Ipv6MissingIpv4Decides", v4(LISTEN4 + phone4("02")), {}, true, true},
        TableCase{"HeadersOnly", v4(""), v6(""), false, false},
        TableCase{"NoTables", {}, {}, false, false}),
    [](const auto& info) { return info.param.name; });

// The parameterized cases are registered as Lines/TableScan, so this plain test can use the same
// suite name.
TEST(TableScan, HandsStateAndQueuesOfPortLinesToTheTest) {
    const std::string table =
        v4(tcp_line(0, "00000000:0035", "00000000:0000", "0A") +
           "   1: 00000000:14A8 00000000:0000 0A 00000000:00000002 00:00000000 00000000 0 0 1\n");
    EXPECT_TRUE(table_has_aa_socket(table, [](const AaSocketLine& l) {
        return l.state == "0A" && l.queues == "00000000:00000002";
    }));
    // Stays false only if lines on other ports never reach the predicate.
    EXPECT_FALSE(table_has_aa_socket(table, [](const AaSocketLine& l) {
        return l.queues == "00000000:00000000";  // only the port-53 line has empty queues
    }));
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
