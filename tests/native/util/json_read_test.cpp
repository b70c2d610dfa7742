/*
 * Tests parse_json_lenient on three fronts: text that strict parsing refuses but the reader
 * repairs, input that stays refused with the malformed reason, and a nesting limit checked for
 * both nlohmann::json and ordered_json. Each test loops over a table of rows, with SCOPED_TRACE
 * naming the failing row.
 */
#include "util/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        { R"({"t":"a\u0000b"})", std::string("a\0b", 3) },       // an escaped NUL is text
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.input);
        auto value = parse_json_lenient(row.input);
        // ASSERT ends this row on failure, so value-> below is never reached on an error.
        ASSERT_TRUE(value) << value.error().message;
        EXPECT_EQ(value->at("t").get<std::string>(), row.text);
    }
}

TEST(JsonReadTest, MalformedJsonIsStillRefused)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after an embedded NUL; a plain literal would build a string
    // that stops at the NUL.
    std::string const inputs[] = {
        "", "{", R"({"t":"\u12"})", R"({"t":"\x"})", "[1,]", "<html>",
        // A NUL byte is no end of the text: what follows it counts, and JSON never holds one raw.
        "{\"id\":5,\"cmd\":\"quit\"}\0garbage"s, "[1]\0garbage"s, "[1]\0"s, "\0[1]"s, "\0"s,
        "{\"t\":\"a\0b\"}"s,
    };
    for (auto const& input : inputs) {
        SCOPED_TRACE(testing::PrintToString(input));
        auto value = parse_json_lenient(input);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().reason, JsonReadError::Reason::malformed);
        EXPECT_EQ(value.error().message, "the text is not valid JSON");
    }
}

// Wraps inside in depth opens and closes, so nested(2) is "[[]]". With the object form, nested(1,
// "{\"a\":", "}", "[]") gives {"a":[]}, two levels deep, which is why the object rows use one
// level fewer than the array rows.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]", std::string_view inside = "")
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inside;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(JsonReadTest, NestingIsBoundedBeforeAnyValueIsBuilt)
{
    struct Row {
        std::string name;
        std::string input;
        bool accepted;
    };
    // The escaped quote must not end the string early; if it did, the braces after it would count
    // as nesting.
    std::string const brackets_in_a_string = "\"" + std::string(1000, '[') + "\\\"{{{\"";
    std::vector<Row> const rows = {
        { "arrays at the limit", nested(limits::json_nesting), true },
        { "arrays one level deeper", nested(limits::json_nesting + 1), false },
        { "objects at the limit", nested(limits::json_nesting - 1, "{\"a\":", "}", "[]"), true },
        { "objects one level deeper", nested(limits::json_nesting, "{\"a\":", "}", "[]"), false },
        { "100,000 levels", nested(100'000), false },
        { "50,000 levels inside an object", "{\"t\":" + nested(50'000) + "}", false },
        { "brackets inside strings do not nest", nested(limits::json_nesting - 1, "[", "]", brackets_in_a_string), true },
        { "siblings do not add up", "[" + nested(limits::json_nesting - 1) + "," + nested(limits::json_nesting - 1) + "]", true },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto value = parse_json_lenient(row.input);
        auto ordered = parse_json_lenient<nlohmann::ordered_json>(row.input);
        EXPECT_EQ(bool(value), row.accepted);
        EXPECT_EQ(bool(ordered), row.accepted);
        if (row.accepted) {
            ASSERT_TRUE(value) << value.error().message;
            // Comparing with a strict parse shows the lenient reader returned the whole document,
            // not a truncated part.
            EXPECT_EQ(value->dump(), nlohmann::json::parse(row.input).dump()) << "the value read is the whole document";
        } else {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error().reason, JsonReadError::Reason::too_deep);
            EXPECT_EQ(value.error().message, "the JSON is nested deeper than 256 levels");
        }
    }
}
