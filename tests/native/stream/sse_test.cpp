/*
 * Tests SseParser, which turns chunks of an event stream into SseEvent records of name and data,
 * and stream_actions, which turns those records into JSON signals and a session-ended flag. The
 * parser carries state across push_chunk calls: a partial line, a partial UTF-8 character, the
 * pending name and data, and whether the leading byte-order mark has been checked. For that reason
 * the tests feed the same text whole and in pieces and expect the same events. Once a line or
 * record passes limits::sse_record_bytes, the parser is overflowed and returns nothing more.
 */
#include "net/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joins the events of every chunk in order, so a row's expected list covers the whole stream
// wherever the chunk breaks fall.
std::vector<SseEvent> feed(SseParser& parser, std::vector<std::string> const& chunks)
{
    std::vector<SseEvent> all;
    for (auto const& chunk : chunks) {
        auto events = parser.push_chunk(chunk);
        all.insert(all.end(), events.begin(), events.end());
    }
    return all;
}

}

TEST(SseParserTest, LineRules)
{
    struct Row {
        char const* name;
        std::vector<std::string> chunks;
        std::vector<SseEvent> expected;
    };
    // Rules shown by the rows: a line ends only at LF, and CRs directly before that LF are
    // dropped, while a CR elsewhere stays in the value. A field name is the text before the first
    // colon, and only one space after it is removed. Data lines join with LF. A record is
    // dispatched only at an empty line and only if it holds data, with its name defaulting to
    // message. Bytes that are not valid UTF-8 become the three-byte encoding of U+FFFD.
    std::vector<Row> const rows = {
        { "LF endings", { "event: messenger\ndata: {}\n\n" }, { { "messenger", "{}" } } },
        { "CRLF endings parse like LF", { "event: messenger\r\ndata: {}\r\n\r\n" }, { { "messenger", "{}" } } },
        { "several CRs before the LF all go", { "data: x\r\r\n\r\n" }, { { "message", "x" } } },
        { "lone CR does not end a line", { "data: a\rdata: b\r\r" }, {} },
        { "lone CR stays inside the value until the LF", { "data: a\rb\n\n" }, { { "message", "a\rb" } } },
        { "no name means message", { "data: hi\n\n" }, { { "message", "hi" } } },
        { "two data lines join with one LF", { "data: one\ndata: two\n\n" }, { { "message", "one\ntwo" } } },
        { "data without colon is an empty line", { "data\ndata: x\n\n" }, { { "message", "\nx" } } },
        { "data with empty value is an empty line", { "data:\n\n" }, { { "message", "" } } },
        { "no space after colon", { "data:x\n\n" }, { { "message", "x" } } },
        { "only one leading space is removed", { "data:  x\n\n" }, { { "message", " x" } } },
        { "value keeps later colons", { "data: a:b: c\n\n" }, { { "message", "a:b: c" } } },
        { "comments are ignored", { ": keep-alive\n\n:x\ndata: y\n\n" }, { { "message", "y" } } },
        { "id, retry and unknown fields are ignored", { "id: 7\nretry: 10\nfoo: bar\ndata: z\n\n" }, { { "message", "z" } } },
        { "field names are exact", { "Data: x\nEVENT: y\ndata: z\n\n" }, { { "message", "z" } } },
        { "empty line without data resets the name", { "event: hello\n\ndata: x\n\n" }, { { "message", "x" } } },
        { "event line replaces the name", { "event: a\nevent: b\ndata: x\n\n" }, { { "b", "x" } } },
        { "empty event value means message", { "event: a\nevent:\ndata: x\n\n" }, { { "message", "x" } } },
        { "record and name split across chunks", { "event: mess", "enger\ndata: {\"a\"", ":1}\n", "\n" }, { { "messenger", "{\"a\":1}" } } },
        { "CR and LF split across chunks", { "data: x\r", "\n\r", "\n" }, { { "message", "x" } } },
        { "UTF-8 character split across chunks", { "data: caf\xC3", "\xA9\n\n" }, { { "message", "caf\xC3\xA9" } } },
        { "four-byte character split three ways", { "data: \xF0\x9F", "\x98", "\x80\n\n" }, { { "message", "\xF0\x9F\x98\x80" } } },
        { "invalid UTF-8 becomes U+FFFD", { "data: a\xFF" "b\xC3\n\n" }, { { "message", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" } } },
        { "unterminated record is not dispatched", { "event: messenger\ndata: {}\n" }, {} },
        { "unterminated last line is not taken", { "data: x" }, {} },
        { "three records in one chunk in order", { "event: hello\ndata: \n\nevent: a\ndata: 1\n\ndata: 2\n\n" },
            { { "hello", "" }, { "a", "1" }, { "message", "2" } } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh parser for each row keeps a partial line or pending name from leaking into the
        // next row.
        SseParser parser;
        EXPECT_EQ(feed(parser, row.chunks), row.expected);
    }
}

TEST(SseParserTest, OneLeadingByteOrderMarkIsSkipped)
{
    struct Row {
        char const* name;
        std::vector<std::string> chunks;
        std::vector<SseEvent> expected;
    };
    // Only the first three bytes of the stream are checked against the mark, across chunk breaks
    // if needed. A second mark, or one after the first record, stays in the line, so that line's
    // field name is not data and the line is ignored.
    std::vector<Row> const rows = {
        { "whole mark", { "\xEF\xBB\xBF" "event: hello\ndata: {}\n\n" }, { { "hello", "{}" } } },
        { "mark split over chunks", { "\xEF", "\xBB", "\xBF" "event: hello\ndata: {}\n\n" }, { { "hello", "{}" } } },
        { "mark alone, then the stream", { "\xEF\xBB\xBF", "event: hello\ndata: {}\n\n" }, { { "hello", "{}" } } },
        { "only the first mark", { "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\n" }, {} },
        { "a mark later in the stream stays", { "data: a\n\n", "\xEF\xBB\xBF" "data: b\n\n" }, { { "message", "a" } } },
        { "no mark", { "event: hello\ndata: {}\n\n" }, { { "hello", "{}" } } },
        { "a start that only looks like a mark", { "\xEF\xBB", "x\ndata: y\n\n" }, { { "message", "y" } } },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        SseParser parser;
        EXPECT_EQ(feed(parser, row.chunks), row.expected);
    }
}

TEST(SseParserTest, ALineOrRecordPastTheLimitOverflowsTheParser)
{
    std::size_t const limit = limits::sse_record_bytes;
    struct Row {
        std::string name;
        std::vector<std::string> chunks;
        std::vector<SseEvent> expected; // what came before the overflow
        bool overflowed;
    };
    // A line of data: plus limit-5 bytes is exactly limit bytes and passes, while one more byte
    // overflows. For the record rows, limit/2 a's, the joining LF and limit-limit/2-1 b's make
    // exactly limit bytes of data, and one more b overflows. The trickled row sends limit/4096+1
    // chunks of 4096 bytes with no line end, and the comment row sends limit+1 bytes.
    std::vector<Row> const rows = {
        { "a line of exactly the limit", { "data:" + std::string(limit - 5, 'x') + "\n\n" }, { { "message", std::string(limit - 5, 'x') } }, false },
        { "a line one byte longer", { "event: hello\ndata: {}\n\n", "data:" + std::string(limit - 4, 'x') + "\n\n" }, { { "hello", "{}" } }, true },
        { "a line that never ends, trickled", std::vector<std::string>(limit / 4096 + 1, std::string(4096, 'x')), {}, true },
        { "a comment that never ends", { ":" + std::string(limit, ' ') }, {}, true },
        { "a record of many lines, at the limit", { std::string("data:") + std::string(limit / 2, 'a') + "\ndata:" + std::string(limit - limit / 2 - 1, 'b') + "\n\n" },
            { { "message", std::string(limit / 2, 'a') + "\n" + std::string(limit - limit / 2 - 1, 'b') } }, false },
        { "a record of many lines past it", { std::string("data:") + std::string(limit / 2, 'a') + "\ndata:" + std::string(limit - limit / 2, 'b') + "\n\n" },
            {}, true },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        SseParser parser;
        EXPECT_EQ(feed(parser, row.chunks), row.expected);
        EXPECT_EQ(parser.overflowed(), row.overflowed);
        if (row.overflowed) {
            EXPECT_TRUE(parser.push_chunk("event: hello\ndata: {}\n\n").empty()) << "an overflowed parser takes nothing more";
        }
    }
}

TEST(SseParserTest, RecordIsDispatchedOnceByItsEmptyLine)
{
    SseParser parser;
    EXPECT_TRUE(parser.push_chunk("event: messenger\ndata: {\"a\"").empty());
    EXPECT_TRUE(parser.push_chunk(":1}\n").empty());
    auto events = parser.push_chunk("\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (SseEvent { "messenger", "{\"a\":1}" }));
    // Further empty lines find no pending data and produce nothing, so the record is not sent
    // twice.
    EXPECT_TRUE(parser.push_chunk("\n\n").empty());
}

TEST(SseParserTest, ByteByByteEqualsWhole)
{
    // Mixes CRLF endings, a three-byte UTF-8 character, a comment, and a data line without a colon
    // that gives the hello record empty data.
    std::string const body = "event: messenger\r\ndata: {\"t\":\"\xE2\x82\xAC\"}\r\n\r\n: ping\n\nevent: hello\ndata\n\n";
    SseParser whole;
    auto expected = whole.push_chunk(body);
    ASSERT_EQ(expected.size(), 2u);
    SseParser bytes;
    std::vector<std::string> chunks;
    // One-byte chunks split every CRLF and every multi-byte character, exercising each carry-over
    // path.
    for (char c : body)
        chunks.emplace_back(1, c);
    EXPECT_EQ(feed(bytes, chunks), expected);
}

TEST(SseStreamActionsTest, WhatEachRecordAsks)
{
    struct Row {
        char const* name;
        std::vector<SseEvent> events;
        std::vector<std::string> signals; // dumped JSON
        bool session_ended;
    };
    // hello becomes a connected signal whatever its data. messenger data must parse as one whole
    // JSON value, or the record is dropped. session sets session_ended, and records after it give
    // no signal. Any other name, including message and a differently cased hello, is ignored. A
    // value nested too deeply is dropped without stopping the records after it.
    std::vector<Row> const rows = {
        { "hello becomes connected, its data ignored", { { "hello", "whatever" } }, { R"({"type":"connected"})" }, false },
        { "messenger carries its JSON value", { { "messenger", R"({"b":1,"a":[true,null]})" } },
            { R"({"type":"event","event":{"b":1,"a":[true,null]}})" }, false },
        { "messenger with a scalar value", { { "messenger", "42" } }, { R"({"type":"event","event":42})" }, false },
        { "messenger that is not JSON is skipped", { { "messenger", "{oops" }, { "hello", "" } }, { R"({"type":"connected"})" }, false },
        { "messenger with trailing text is skipped", { { "messenger", "{} x" } }, {}, false },
        { "other names and message are ignored", { { "message", "{}" }, { "Hello", "" }, { "ping", "" } }, {}, false },
        { "session drops what follows", { { "hello", "" }, { "session", "" }, { "messenger", "{}" } },
            { R"({"type":"connected"})" }, true },
        { "session alone", { { "session", "revoked" } }, {}, true },
        { "messenger nested too deeply is skipped, the next record still counts",
            { { "messenger", std::string(50'000, '[') + std::string(50'000, ']') }, { "messenger", "[[1]]" } },
            { R"({"type":"event","event":[[1]]})" }, false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto actions = stream_actions(row.events);
        std::vector<std::string> dumped;
        for (auto const& signal : actions.signals)
            dumped.push_back(signal.dump());
        EXPECT_EQ(dumped, row.signals);
        EXPECT_EQ(actions.session_ended, row.session_ended);
    }
}

TEST(SseStreamActionsTest, ParsedChunkEndToEnd)
{
    SseParser parser;
    // Four records in one chunk. The two data lines join as an object split by LF, and session
    // stops processing, so the final messenger record adds no signal.
    auto actions = stream_actions(parser.push_chunk(
        "event: hello\ndata: {}\n\nevent: messenger\ndata: {\"x\":\ndata: 1}\n\nevent: session\ndata: bye\n\nevent: messenger\ndata: 2\n\n"));
    ASSERT_EQ(actions.signals.size(), 2u);
    EXPECT_EQ(actions.signals[1].dump(), R"({"type":"event","event":{"x":1}})");
    EXPECT_TRUE(actions.session_ended);
}
