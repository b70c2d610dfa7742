/*
 * Tests the command dispatcher and its permission table: glob matching of window labels, the check
 * against the table before any handler runs, one answer for every call even when a handler drops
 * its reply or the arguments are not an object, and a fatal error when a command is registered
 * twice. Handlers are registered with add and reached through dispatch, which passes a caller
 * (label and whether the content is the app's own) and a Reply. capture records what that Reply
 * was completed with.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

namespace {

// answered tells a call that was never answered apart from one that was answered with a failure.
struct Answer {
    bool answered = false;
    bool ok = false;
    nlohmann::json value;
};

Reply capture(Answer& answer)
{
    // The Reply holds a reference to answer, so answer must outlive it. Each test asserts that the
    // answer came before dispatch returned.
    return Reply([&answer](bool ok, nlohmann::json value) {
        answer = { true, ok, std::move(value) };
    });
}

PermissionTable sample_table()
{
    PermissionTable table;
    table.allow("account", { GlobPattern("buddy-list"), GlobPattern("call"), GlobPattern("chat-*"), GlobPattern("dialog-*") });
    table.allow("sign_out", { GlobPattern("buddy-list") });
    table.allow("shake", { GlobPattern("chat-*"), GlobPattern("dialog-*") });
    table.allow("plugin:window|set_size", { GlobPattern("call") });
    // "unhandled" is allowed but never given a handler, so it gets past the table and ends in "not
    // found". Commands missing from the table are refused as not allowed.
    table.allow("unhandled", { GlobPattern("buddy-list") });
    return table;
}

} // namespace

TEST(GlobPatternTest, LabelMatching)
{
    struct Row {
        char const* pattern;
        char const* label;
        bool matches;
    };
    // Matching covers the whole label and is case-sensitive. '*' matches any run of characters,
    // including none, so "chat-" matches "chat-*". With several stars, "a*b*c" needs the label to
    // end in c.
    Row const rows[] = {
        { "buddy-list", "buddy-list", true },
        { "buddy-list", "buddy-list2", false },
        { "chat-*", "chat-", true },
        { "chat-*", "chat-ann_2e_b", true },
        { "chat-*", "chats", false },
        { "chat-*", "Chat-x", false },
        { "dialog-*", "dialog", false },
        { "dialog-*", "dialog-about", true },
        { "*-list", "buddy-list", true },
        { "a*b*c", "aXbYbZc", true },
        { "a*b*c", "aXbYbZ", false },
        { "call", "call", true },
        { "call", "", false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.label);
        EXPECT_EQ(GlobPattern(row.pattern).matches(row.label), row.matches);
    }
}

TEST(DispatcherTest, PermissionCheckComesBeforeTheHandler)
{
    PermissionTable table = sample_table();
    Dispatcher dispatcher(table);
    int runs = 0;
    auto handler = [&runs](Caller const&, nlohmann::json const&, Reply reply) {
        ++runs;
        reply.resolve("ran");
    };
    dispatcher.add("account", handler);
    dispatcher.add("sign_out", handler);
    dispatcher.add("shake", handler);
    dispatcher.add("plugin:window|set_size", handler);

    struct Row {
        char const* label;
        char const* command;
        bool own_content;
        bool ok;
        char const* text;
    };
    Row const rows[] = {
        { "buddy-list", "sign_out", true, true, nullptr },
        { "chat-ann", "sign_out", true, false, "Command sign_out not allowed by ACL" },
        { "chat-ann", "shake", true, true, nullptr },
        { "buddy-list", "shake", true, false, "Command shake not allowed by ACL" },
        { "chats", "account", true, false, "Command account not allowed by ACL" },
        { "Chat-x", "account", true, false, "Command account not allowed by ACL" },
        { "dialog", "account", true, false, "Command account not allowed by ACL" },
        { "chat-", "account", true, true, nullptr },
        { "call", "plugin:window|set_size", true, true, nullptr },
        { "chat-ann", "plugin:window|set_size", true, false, "Command plugin:window|set_size not allowed by ACL" },
        // Content from anywhere but our own origin is entitled to nothing.
        { "buddy-list", "account", false, false, "Command account not allowed by ACL" },
        { "buddy-list", "no_such_command", true, false, "Command no_such_command not allowed by ACL" },
        { "buddy-list", "unhandled", true, false, "Command unhandled not found" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.label) + " " + row.command);
        int before = runs;
        Answer answer;
        dispatcher.dispatch({ row.label, row.own_content }, row.command, nlohmann::json::object(), capture(answer));
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.ok, row.ok);
        // The change in runs shows that the handler ran exactly once for an allowed call and never
        // for a refused one.
        EXPECT_EQ(runs - before, row.ok ? 1 : 0);
        if (row.text) {
            EXPECT_EQ(answer.value, row.text);
        }
    }
}

TEST(DispatcherTest, EveryCallIsAnswered)
{
    PermissionTable table = sample_table();
    Dispatcher dispatcher(table);
    // The handler discards its Reply without resolving it, yet an answer with ok false still
    // arrives. Array arguments in place of an object also end in a failed answer.
    dispatcher.add("account", [](Caller const&, nlohmann::json const&, Reply) { /* drops its reply */ });
    Answer dropped;
    dispatcher.dispatch({ "buddy-list", true }, "account", nlohmann::json::object(), capture(dropped));
    EXPECT_TRUE(dropped.answered);
    EXPECT_FALSE(dropped.ok);

    Answer bad_args;
    dispatcher.dispatch({ "buddy-list", true }, "account", nlohmann::json::array(), capture(bad_args));
    EXPECT_TRUE(bad_args.answered);
    EXPECT_FALSE(bad_args.ok);
}

TEST(DispatcherDeathTest, DuplicateCommandIsFatal)
{
    PermissionTable table;
    Dispatcher dispatcher(table);
    dispatcher.add("account", [](Caller const&, nlohmann::json const&, Reply reply) { reply.resolve(); });
    // Passes when the process dies with output containing "VERIFY".
    EXPECT_DEATH(dispatcher.add("account", [](Caller const&, nlohmann::json const&, Reply reply) { reply.resolve(); }), "VERIFY");
}
