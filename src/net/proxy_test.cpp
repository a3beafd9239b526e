/*
 * Checks the proxy rules through tables of inputs and expected results. Environments are plain
 * maps handed to `read_proxy_settings`, so the variables of the machine running the tests have no
 * influence and nothing has to be set or restored.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

ProxySettings read_from(const std::map<std::string, std::string>& env) {
    return read_proxy_settings([&](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// The hosts p1 to p6 are numbered by the rank of their variable, from ALL_PROXY down to
// http_proxy, so the expected text shows which variable won.
TEST(ReadProxySettings, TakesTheFirstAcceptedProxyInOrder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"http_proxy", "p6:1"}, {"HTTP_PROXY", "p5:1"}, {"https_proxy", "p4:1"}}, "p4:1"},
        {{{"HTTPS_PROXY", "p3:1"}, {"https_proxy", "p4:1"}, {"all_proxy", "p2:1"}}, "p2:1"},
        {{{"ALL_PROXY", "http://p1:3128/"}, {"all_proxy", "p2:1"}}, "p1:3128"},
        // Values the client cannot use are passed over.
        {{{"ALL_PROXY", "socks5://p1:1080"}, {"HTTPS_PROXY", ""}, {"http_proxy", "p6"}}, "p6:1080"},
        {{{"HTTPS_PROXY", "http://[fd00::1]:8080"}}, "[fd00::1]:8080"},
    };
    for (const Case& c : cases) {
        const ProxySettings s = read_from(c.env);
        // Comparing the authority also covers the default port ("p6" gives "p6:1080") and the
        // brackets put back around an IPv6 host.
        EXPECT_EQ(s.proxy ? std::optional(s.proxy->authority()) : std::nullopt, c.proxy);
    }
}

TEST(ReadProxySettings, TheFirstBypassListThatIsSetWinsEvenWhenEmpty) {
    // Were an empty value treated as unset, the "*" of no_proxy would end up in the list.
    EXPECT_TRUE(read_from({{"NO_PROXY", ""}, {"no_proxy", "*"}}).no_proxy.empty());
    EXPECT_EQ(read_from({{"no_proxy", "a.test"}}).no_proxy.size(), 1u);
}

TEST(ParseProxy, RefusesOtherSchemesUserInfoAndBadPorts) {
    for (const char* text : {"https://p:1", "socks5h://p", "http://u:pw@p:1", "p:0", "p:70000",
                             "p:x", "http://", "", "http://p:1/path"}) {
        EXPECT_FALSE(parse_proxy(text)) << text;
    }
}

TEST(BypassesProxy, FollowsTheUsualNoProxyRules) {
    struct Case {
        const char* list;
        const char* host;
        std::uint16_t port;
        bool direct;
    };
    const Case cases[] = {
        {"store.test", "store.test", 443, true},
        {"STORE.test", "store.TEST.", 443, true},
        {"store.test", "api.store.test", 443, true},
        {"store.test", "mystore.test", 443, false},
        {".store.test", "store.test", 443, true},
        {".store.test", "api.store.test", 443, true},
        {"test", "store.test", 443, true},
        {"*", "anything", 1, true},
        {"a.test, *.x", "store.test", 443, false},
        {" a.test ,store.test ", "store.test", 443, true},
        {"store.test:8443", "store.test", 8443, true},
        {"store.test:8443", "store.test", 443, false},
        {"127.0.0.1", "127.0.0.1", 443, true},
        {"0.1", "127.0.0.1", 443, false},
        {"[::1]:443", "::1", 443, true},
        {"::1", "::1", 443, true},
        {"", "store.test", 443, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bypasses_proxy(parse_no_proxy(c.list), c.host, c.port), c.direct)
            << c.list << " / " << c.host << ":" << c.port;
    }
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
