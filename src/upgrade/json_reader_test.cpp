#include "upgrade/json_reader.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

// Writes down what it is told, one word per event; every string is decoded whole unless
// `cut` says how much of it to keep.
class JsonEvents final : public JsonHandler {
  public:
    explicit JsonEvents(std::size_t cut = std::numeric_limits<std::size_t>::max()) : cut_(cut) {}

    JsonSink sink(bool) override { return {&text_, cut_}; }
    void value(JsonType type) override {
        static constexpr const char* WORDS[] = {"null", "bool", "num", "str", "{", "["};
        word(WORDS[static_cast<int>(type)]);
        if (type == JsonType::STRING) events_.append(":").append(text_);
    }
    void name() override { word("name:" + text_); }
    void end() override { word("end"); }

    const std::string& events() const { return events_; }

  private:
    void word(const std::string& w) { events_.append(events_.empty() ? "" : " ").append(w); }

    std::size_t cut_;
    std::string text_;
    std::string events_;
};

std::string events_of(std::string_view text) {
    JsonEvents events;
    const auto read = read_json(text, events, 4);
    return read ? events.events() : "error: " + read.error();
}

// 2^1024 - 2^970, the least number that a double rounds to infinity.
const std::string ROUNDS_TO_INFINITY =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017"
    "977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273"
    "854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704"
    "342711559699508093042880177904174497792";
const std::string LARGEST_BELOW_IT = ROUNDS_TO_INFINITY.substr(0, 308) + "1";

TEST(ReadJson, TellsEveryValueNameAndTextInOrder) {
    struct Case {
        std::string text, events;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF {\"a\": [1, -0.5e+3, true, false, null], \"b\": {}}",
         "{ name:a [ num num bool bool null end name:b { end end"},
        {R"(["\u00e9\ud83d\ude00\u0000\n\t\/\"\\", "é😀€", ""])",
         std::string("[ str:é😀") + '\0' + "\n\t/\"\\ str:é😀€ str: end"},
        // A NUL byte ends the text as the end would.
        {std::string("[]\0[", 4), "[ end"},
        {" \t\r\n\"x\"\n", "str:x"},
        {"[1.7976931348623157e308, " + LARGEST_BELOW_IT + ", " + LARGEST_BELOW_IT + "." +
             std::string(1'000, '9') + ", 0e999999999999, 1e-99999, -0]",
         "[ num num num num num num end"},
    };
    for (const Case& c : cases) EXPECT_EQ(events_of(c.text), c.events) << c.text;
}

TEST(ReadJson, SyntaxErrorsSayWhereAndWhatAsTheLibraryDid) {
    struct Case {
        std::string text, error;
    };
    const std::string at = "error: parse error at line ";
    const Case cases[] = {
        {"", at + "1, column 1: syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal"},
        {" \n ", at + "2, column 2: syntax error while parsing value - unexpected end of input; "
                      "expected '[', '{', or a literal"},
        {"{} {}", at + "1, column 4: syntax error while parsing value - unexpected '{'; expected "
                       "end of input"},
        {"[\"a\"] x", at + "1, column 7: syntax error while parsing value - invalid literal; last "
                           "read: '\"a\"] x'; expected end of input"},
        {"[1,]", at + "1, column 4: syntax error while parsing value - unexpected ']'; expected "
                      "'[', '{', or a literal"},
        {"{\"a\":1,}", at + "1, column 8: syntax error while parsing object key - unexpected '}'; "
                            "expected string literal"},
        {"{\"a\" 1}", at + "1, column 6: syntax error while parsing object separator - unexpected "
                           "number literal; expected ':'"},
        {"\t[1,\r\n 2,\n\n  3 4]", at + "4, column 5: syntax error while parsing array - "
                                        "unexpected number literal; expected ']'"},
        {"[[\n]", at + "2, column 2: syntax error while parsing array - unexpected end of input; "
                       "expected ']'"},
        // The line feed after a number is read and given back, which leaves column 0.
        {"{1\n}", at + "1, column 0: syntax error while parsing object key - unexpected number "
                       "literal; expected string literal"},
        {"[1\n2]", at + "2, column 1: syntax error while parsing array - unexpected number "
                        "literal; expected ']'"},
        {"[nul]", at + "1, column 5: syntax error while parsing value - invalid literal; last "
                       "read: '[nul]'"},
        {"-x", at + "1, column 2: syntax error while parsing value - invalid number; expected "
                    "digit after '-'; last read: '-x'"},
        {"1.e5", at + "1, column 3: syntax error while parsing value - invalid number; expected "
                      "digit after '.'; last read: '1.e'"},
        {"1e", at + "1, column 3: syntax error while parsing value - invalid number; expected "
                    "'+', '-', or digit after exponent; last read: '1e'"},
        {"1e+", at + "1, column 4: syntax error while parsing value - invalid number; expected "
                     "digit after exponent sign; last read: '1e+'"},
        {"01", at + "1, column 2: syntax error while parsing value - unexpected number literal; "
                    "expected end of input"},
        {"\"a\nb\"", at + "2, column 0: syntax error while parsing value - invalid string: "
                          "control character U+000A (LF) must be escaped to \\u000A or \\n; last "
                          "read: '\"a<U+000A>'"},
        {"\"\x1f\"", at + "1, column 2: syntax error while parsing value - invalid string: "
                          "control character U+001F (US) must be escaped to \\u001F; last read: "
                          "'\"<U+001F>'"},
        {"\"\\x\"", at + "1, column 3: syntax error while parsing value - invalid string: "
                         "forbidden character after backslash; last read: '\"\\x'"},
        {"\"\\u12G4\"", at + "1, column 6: syntax error while parsing value - invalid string: "
                             "'\\u' must be followed by 4 hex digits; last read: '\"\\u12G'"},
        {"\"\\ud800\\u0041\"",
         at + "1, column 13: syntax error while parsing value - invalid string: surrogate "
              "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\\u0041'"},
        {"\"\\udc00\"", at + "1, column 7: syntax error while parsing value - invalid string: "
                             "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: "
                             "'\"\\udc00'"},
        // Overlong, a surrogate, past U+10FFFF.
        {"\"\xe0\x80\x80\"", at + "1, column 3: syntax error while parsing value - invalid "
                                  "string: ill-formed UTF-8 byte; last read: '\"\xe0\x80'"},
        {"\"\xed\xa0\x80\"", at + "1, column 3: syntax error while parsing value - invalid "
                                  "string: ill-formed UTF-8 byte; last read: '\"\xed\xa0'"},
        {"\"\xf4\x90\x80\x80\"", at + "1, column 3: syntax error while parsing value - invalid "
                                      "string: ill-formed UTF-8 byte; last read: '\"\xf4\x90'"},
        {"\"abc", at + "1, column 5: syntax error while parsing value - invalid string: missing "
                       "closing quote; last read: '\"abc'"},
        {"\xef\xbb", at + "1, column 3: syntax error while parsing value - invalid BOM; must be "
                          "0xEF 0xBB 0xBF if given; last read: '\xef\xbb'"},
        {"{\"a\":\n  -1e400}", "error: number overflow parsing '-1e400'"},
        {"[" + ROUNDS_TO_INFINITY + "]",
         "error: number overflow parsing '" + ROUNDS_TO_INFINITY.substr(0, 200) + "'"},
        {"[[[[[[]]]]]]", "error: nested more than 4 levels deep"},
        {"[[[[{\"a\": 1}]]]]", "error: nested more than 4 levels deep"},
    };
    for (const Case& c : cases) EXPECT_EQ(events_of(c.text), c.error) << c.text;
    EXPECT_EQ(events_of("[[[[{}]]]]"), "[ [ [ [ { end end end end end");
}

TEST(ReadJson, DecodesAStringOnlyAsFarAsTheSinkHolds) {
    // One byte past the bound shows that a string was longer.
    const std::string text = R"(["\u00e9t\u00e9", "abc", "abcde", {"names are cut too": 0}])";
    JsonEvents cut(3);
    ASSERT_TRUE(read_json(text, cut, 4));
    EXPECT_EQ(cut.events(), "[ str:ét\xc3 str:abc str:abcd { name:name num end end");

    // Without a sink a string is checked all the same.
    struct Checker final : JsonHandler {
        JsonSink sink(bool) override { return {}; }
        void value(JsonType) override {}
        void name() override {}
        void end() override {}
    } checker;
    EXPECT_TRUE(read_json(text, checker, 4));
    const auto bad = read_json("[\"ok\", \"\xff\"]", checker, 4);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("parse error at line 1, column 9: ")) << bad.error();
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
