#include "net/dns_servers.h"

#include <gtest/gtest.h>

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

TEST(ServerList, PropertiesFirstThenTheFallbacksWithoutRepeats) {
    using Out = std::optional<std::string>;
    struct Case {
        std::vector<Out> outputs;
        std::vector<Ipv4> servers;
    };
    const Ipv4 ONE{1, 1, 1, 1}, GOOGLE{8, 8, 8, 8}, AP{192, 168, 43, 1};
    const Case cases[] = {
        {{Out(""), Out("192.168.43.1\n")}, {AP, ONE, GOOGLE}},
        {{Out("8.8.8.8\n"), Out("")}, {GOOGLE, ONE}},
        {{Out(" 192.168.43.1 "), Out("192.168.43.1")}, {AP, ONE, GOOGLE}},
        {{std::nullopt, Out("1.1.1.1")}, {ONE, GOOGLE}},
        {{Out("::1"), Out("0.0.0.0")}, {ONE, GOOGLE}},
        {{Out("192.168.043.1"), Out("192.168.43")}, {ONE, GOOGLE}},
        {{Out("192.168.43.1 8.8.4.4"), Out("256.1.1.1")}, {ONE, GOOGLE}},
        {{Out("\xff"), Out("10.0.0.1x")}, {ONE, GOOGLE}},
    };
    for (const Case& c : cases) EXPECT_EQ(server_list(c.outputs), c.servers);
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
