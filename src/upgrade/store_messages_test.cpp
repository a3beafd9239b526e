#include "upgrade/store_messages.h"

#include <gtest/gtest.h>

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

TEST(StoreRequestBody, CompactObjectWithTheUnit) {
    EXPECT_EQ(store_request_body("R1234"), R"({"unit":"R1234"})");
    EXPECT_EQ(store_request_body("a \"b\"\n\\"), R"({"unit":"a \"b\"\n\\"})");
    EXPECT_EQ(store_request_body(""), R"({"unit":""})");
    EXPECT_EQ(store_request_body("x\xff"), "{\"unit\":\"x\xEF\xBF\xBD\"}");
}

TEST(ReadStoreReply, AcceptedForms) {
    const PatchSet ab{{"a", "1\n2"}, {"b", ""}};
    struct Case {
        std::string_view body;
        PatchSet expected;
    };
    const Case cases[] = {
        {R"({"patches": {"a": "1\n2", "b": ""}})", ab},
        {R"({"patches": {"a": "1\n2", "b": ""}, "note": [1, 2]})", ab},
        {R"({"note": {"patches": 5}, "patches": {"b": "", "a": "1\n2"}, "x": null})", ab},
        {R"([{"a": "1\n2", "b": ""}])", ab},
        {R"( {"patches": {}} )", {}},
        {R"({"patches": {"a": "x", "a": "y"}})", {{"a", "y"}}},
        {"{\"patches\": {\"\xc3\xa9\": \"\\u00e9\"}}", {{"\xc3\xa9", "\xc3\xa9"}}},
        // Past one more than the three files a set may hold, members are read and dropped.
        {R"({"patches": {"a": "1", "b": "2", "c": "3", "d": "4", "e": "5", "a": "6"}})",
         {{"a", "6"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
    };
    for (const Case& c : cases) {
        const auto set = read_store_reply(c.body);
        ASSERT_TRUE(set) << c.body << ": " << set.error();
        EXPECT_EQ(*set, c.expected) << c.body;
    }
}

TEST(ReadStoreReply, MalformedReplies) {
    struct Case {
        std::string_view body, error;
    };
    const Case cases[] = {
        {"{}", "missing field \"patches\""},
        {R"({"Patches": {}})", "missing field \"patches\""},
        {R"({"patches": {"a": "1"}, "patches": {"a": "1"}})", "duplicate field \"patches\""},
        {"[]", "expected an array of one element, not 0"},
        {R"([{}, {}])", "expected an array of one element, not 2"},
        {R"([{"patches": {"a": "1"}}])", "\"patches\" is not an object of strings"},
        {R"({"patches": {"a": 1}})", "\"patches\" is not an object of strings"},
        {R"({"patches": {"a": null}})", "\"patches\" is not an object of strings"},
        {R"({"patches": ["x"]})", "\"patches\" is not an object of strings"},
        {R"({"patches": null})", "\"patches\" is not an object of strings"},
        {R"({"patches": {"a": "1", "b": [], "c": "2"}})",
         "\"patches\" is not an object of strings"},
        {R"({"patches": {"a": {"b": "1"}}})", "\"patches\" is not an object of strings"},
        {R"({"patches": [[]]})", "\"patches\" is not an object of strings"},
        {R"([{"a": "1", "b": {}}])", "\"patches\" is not an object of strings"},
        {R"([[{"a": "1"}]])", "\"patches\" is not an object of strings"},
        {R"("patches")", "expected an object, not string"},
        {"null", "expected an object, not null"},
    };
    for (const Case& c : cases) {
        const auto set = read_store_reply(c.body);
        ASSERT_FALSE(set) << c.body;
        EXPECT_EQ(set.error(), c.error) << c.body;
    }
}

TEST(ReadStoreReply, SyntaxErrorsSayWhereAndStayShortAndReadable) {
    const auto cut = read_store_reply("{\"patches\":\n {\"a\": ");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("parse error at line 2, column 8: ")) << cut.error();

    for (std::string_view trailing : {"", "\xff"}) {
        const std::string body = "{\"patches\": {\"a\": \"" + std::string(100'000, 'x') +
                                 std::string(trailing) + (trailing.empty() ? "" : "\"}}");
        const auto bad = read_store_reply(body);
        ASSERT_FALSE(bad);
        EXPECT_LE(bad.error().size(), 210u);
        EXPECT_TRUE(bad.error().starts_with("parse error at line 1")) << bad.error();
    }
    const auto not_utf8 = read_store_reply("{\"patches\": {\"a\": \"\xff\"}}");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().find('\xff'), std::string::npos) << not_utf8.error();

    EXPECT_FALSE(read_store_reply(""));
    EXPECT_FALSE(read_store_reply("{} {}"));
}

TEST(ReadStoreReply, ATextTooLongForAPatchIsHeldEmptyAndFailsTheChecksAlike) {
    const std::string good = "# kelp odex patch\nresult_sha1 0\n";
    const std::string good_json = R"(# kelp odex patch\nresult_sha1 0\n)";
    const std::string longest = good_json + std::string(PATCH_MAX_BYTES - good.size(), 'p');
    struct Case {
        std::string json_text, held;
    };
    std::string escaped = good_json;  // then six bytes of the body for each byte of the text
    for (std::size_t i = good.size(); i < PATCH_MAX_BYTES; ++i) escaped += "\\u0070";
    const Case cases[] = {
        {longest, good + std::string(PATCH_MAX_BYTES - good.size(), 'p')},
        {longest + "p", ""},
        {escaped, good + std::string(PATCH_MAX_BYTES - good.size(), 'p')},
        {escaped + "\\u00e9", ""},
    };
    for (const Case& c : cases) {
        std::string body = "{\"patches\": {";
        for (std::string_view name : PATCH_FILES) {
            const bool tried = name == "externaldisplay-kelp.patch";
            body.append("\"").append(name).append("\": \"");
            body.append(tried ? c.json_text : good_json).append(tried ? "\"}}" : "\", ");
        }
        const auto set = read_store_reply(body);
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(set->at("externaldisplay-kelp.patch"), c.held) << c.json_text.size();
        EXPECT_EQ(set->at("androidauto-kelp.patch"), good);
        const auto checked = check_patch_set(*set);
        if (c.held.size() == PATCH_MAX_BYTES) {
            EXPECT_TRUE(checked) << c.json_text.size();
        } else {
            EXPECT_EQ(checked.error(), "externaldisplay-kelp.patch is not a kelp patch");
        }
    }
}

TEST(ReadStoreReply, NestingIsBoundedEvenInDroppedMembers) {
    const auto nest = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    const std::string patches = R"("patches": {"a": "1"})";
    EXPECT_TRUE(read_store_reply("{\"note\": " + nest(128) + ", " + patches + "}"));
    for (int levels : {129, 5'000'000}) {
        const auto deep = read_store_reply("{\"note\": " + nest(levels) + ", " + patches + "}");
        ASSERT_FALSE(deep) << levels;
        EXPECT_EQ(deep.error(), "nested more than 128 levels deep");
        EXPECT_FALSE(read_store_reply("[" + nest(levels) + "]"));
    }
}

TEST(ReadStoreReply, TenMebibytesAtMost) {
    const std::string frame = "{\"patches\": {\"a\": \"\"}, \"pad\": \"\"}";
    std::string at_limit = frame;
    at_limit.insert(at_limit.size() - 2, STORE_REPLY_MAX_BYTES - frame.size(), 'p');
    ASSERT_EQ(at_limit.size(), STORE_REPLY_MAX_BYTES);
    EXPECT_TRUE(read_store_reply(at_limit));
    at_limit.insert(at_limit.size() - 2, 1, 'p');
    const auto over = read_store_reply(at_limit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "reply longer than 10485760 bytes");
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
