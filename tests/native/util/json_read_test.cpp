#include "util/json_read.h"

#include <gtest/gtest.h>

TEST(JsonReadTest, RepairsWhatStrictParsingRefuses)
{
    struct Row {
        std::string input;
        std::string text; // the "t" member after parsing
    };
    Row const rows[] = {
        { R"({"t":"plain"})", "plain" },
        { R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80" },     // a pair stays a pair
        { R"({"t":"a\ud83db"})", "a\xEF\xBF\xBD" "b" },         // lone high surrogate
        { R"({"t":"a\ude00b"})", "a\xEF\xBF\xBD" "b" },         // lone low surrogate
        { R"({"t":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80" },
        { R"({"t":"\ud83d"})", "\xEF\xBF\xBD" },                // at the end of the string
        { R"({"t":"\\ud83d"})", "\\ud83d" },                    // an escaped backslash is no escape
        { R"({"t":"\u00e9\n"})", "\xC3\xA9\n" },
        { "{\"t\":\"a\xFF" "b\"}", "a\xEF\xBF\xBD" "b" },       // invalid UTF-8 byte
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.input);
        auto value = parse_json_lenient(row.input);
        ASSERT_FALSE(value.is_discarded());
        EXPECT_EQ(value.at("t").get<std::string>(), row.text);
    }
}

TEST(JsonReadTest, MalformedJsonIsStillRefused)
{
    for (char const* input : { "", "{", R"({"t":"\u12"})", R"({"t":"\x"})", "[1,]", "<html>" }) {
        SCOPED_TRACE(input);
        EXPECT_TRUE(parse_json_lenient(input).is_discarded());
    }
}
