#include "net/url.h"

#include <gtest/gtest.h>

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

TEST(ParseUrl, SplitsSchemeHostPortAndTarget) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        // Written as {} in a row, this expects no port to be stored. The scheme's default is not
        // filled in, and authority() then has no ":port" either.
        std::optional<std::uint16_t> port;
        const char* target;
        const char* authority;
    };
    const Case cases[] = {
        {"https://store.test", "https", "store.test", {}, "/", "store.test"},
        {"HTTPS://store.test:8443/v1/p?x=1#frag", "https", "store.test", 8443, "/v1/p?x=1",
         "store.test:8443"},
        {"https://[::1]:9/a", "https", "::1", 9, "/a", "[::1]:9"},
        {"https://h?q", "https", "h", {}, "/?q", "h"},
        {"http://h/", "http", "h", {}, "/", "h"},
    };
    for (const Case& c : cases) {
        const auto url = parse_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->authority(), c.authority);
    }
}

TEST(ParseUrl, RefusesWhatItCannotSendSafely) {
    // Ports 0 and 65536 lie just outside 1 to 65535. A space or a CR LF let through into the
    // target would end up inside an HTTP request's own lines.
    for (const char* text :
         {"store.test/x", "://h", "https://", "https://:443/", "https://h:0/", "https://h:65536/",
          "https://h:/", "https://h:8x/", "https://user:pw@h/", "https://[::1/", "https://h/a b",
          "https://h/a\r\nX: y", "ht tp://h/"}) {
        EXPECT_FALSE(parse_url(text)) << text;
    }
}

TEST(ResolveReference, AbsoluteSchemeRelativeAndRelativeTargets) {
    // The base has a port, a directory and a query, so each row shows what is inherited: "next"
    // keeps /v1/ but loses patches?unit=1, and "//cdn.test/y" keeps the scheme alone.
    const Url base = *parse_url("https://store.test:8443/v1/patches?unit=1");
    struct Case {
        const char* location;
        const char* url;  // as scheme://authority + target
    };
    const Case cases[] = {
        {"https://other.test/x", "https://other.test/x"},
        {"http://other.test/x", "http://other.test/x"},
        {"//cdn.test/y", "https://cdn.test/y"},
        {"/root?a", "https://store.test:8443/root?a"},
        {"next", "https://store.test:8443/v1/next"},
        {"?page=2", "https://store.test:8443/v1/patches?page=2"},
        {"x/a:b", "https://store.test:8443/v1/x/a:b"},  // a colon after a slash: a path
    };
    for (const Case& c : cases) {
        const auto url = resolve_reference(base, c.location);
        ASSERT_TRUE(url) << c.location;
        EXPECT_EQ(url->scheme + "://" + url->authority() + url->target, c.url) << c.location;
    }
    EXPECT_FALSE(resolve_reference(base, "/a\nb"));
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
