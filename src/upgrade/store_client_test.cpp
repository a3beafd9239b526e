#include "upgrade/store_client.h"

#include <gtest/gtest.h>

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

net::HttpsReply reply(int status, std::expected<std::string, std::string> body) {
    return net::HttpsReply{status, std::move(body)};
}

TEST(StoreOutcome, FailureTexts) {
    using Outcome = std::expected<net::HttpsReply, std::string>;
    struct Case {
        Outcome reply;
        std::string_view error;
    };
    const std::string good = R"({"patches": {"a": "b"}})";
    const Case cases[] = {
        {std::unexpected("host not found"), "request failed: host not found"},
        {reply(404, good), "store answered 404"},
        {reply(204, good), "store answered 204"},
        {reply(201, good), "store answered 201"},
        {reply(500, "oops"), "store answered 500"},
        {reply(200, std::unexpected("reply body longer than 10485760 bytes")),
         "bad response: reply body longer than 10485760 bytes"},
        {reply(200, "{}"), "bad response: missing field \"patches\""},
        {reply(200, "[]"), "bad response: expected an array of one element, not 0"},
    };
    for (const Case& c : cases) {
        const auto set = store_outcome(c.reply);
        ASSERT_FALSE(set) << c.error;
        EXPECT_EQ(set.error(), c.error);
    }
    const auto set = store_outcome(reply(200, good));
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (PatchSet{{"a", "b"}}));
}

TEST(FetchPatchSet, OnlyHttpsUrlsAndNothingBuiltOtherwise) {
    int built = 0;
    for (std::string_view url : {"http://store.test/p", "HTTPS://store.test/p", "https:/x", ""}) {
        const StoreAccess store{std::string(url), [&](std::chrono::seconds limit) {
                                    ++built;
                                    return net::build_agent(limit);
                                }};
        const auto set = fetch_patch_set("unit", store);
        ASSERT_FALSE(set) << url;
        EXPECT_EQ(set.error(), "refusing a non-HTTPS store URL");
    }
    EXPECT_EQ(built, 0);
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
