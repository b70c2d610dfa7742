// The window operations of the commands and the shell's own window and event commands, on real
// windows of the shell, and the launcher badge as the session bus carries it.

#include "platform/desktop.h"
#include "platform/badge.h"
#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/desktop_qt.h"
#include "shell/shell.h"
#include "temp_dir.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDialog>
#include <QPushButton>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using json = nlohmann::json;

namespace {

// Collects the launcher-entry updates that reach the session bus.
class LauncherListener final : public QObject {
    Q_OBJECT
    static constexpr char path[] = "/net/vorn/messenger/launcher";
    // Together with path, this names the object and interface the badge updates are expected on;
    // BadgeCountReachesTheSessionBus reads its updates from here.
    static constexpr char interface_name[] = "com.canonical.Unity.LauncherEntry";

public:
    struct Update {
        QString uri;
        QVariantMap properties;
    };
    // Filled by the update slot in arrival order; listen clears it after the probe, so a test's
    // own updates start at index 0.
    std::vector<Update> updates;

    // Hears only this process's launcher entry: the session bus is shared with every other test (and
    // any program of theirs) running meanwhile, whose updates would mingle with ours.
    //
    // A session bus connection made on the main thread holds back what it receives until the event
    // loop has run, and the first messages that arrive after that can overtake the held ones: two
    // updates sent at once could be heard in the wrong order. So this waits for an update of its own
    // to come back before the test sends anything; from then on updates are heard in the order sent.
    bool listen()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Filtering on baseService, this connection's own unique name, as the sender keeps out
        // launcher updates from other processes on the shared bus.
        if (!bus.connect(bus.baseService(), QString::fromLatin1(path), QString::fromLatin1(interface_name), QStringLiteral("Update"), this,
                SLOT(update(QString, QVariantMap))))
            return false;
        // The probe uses the same path, interface and member as real updates, with the marker uri
        // "probe" and empty properties, so it fits the update slot's signature.
        QDBusMessage probe = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface_name), QStringLiteral("Update"));
        probe << QStringLiteral("probe") << QVariantMap();
        if (!bus.send(probe))
            return false;
        // Allows up to 10 s for the probe to come back; if it does not, heard is false and the
        // test stops instead of racing.
        wait_for(1, 10'000);
        bool const heard = updates.size() == 1 && updates[0].uri == "probe";
        // Cleared whether or not the probe was heard, so no probe is ever counted as a test's
        // update.
        updates.clear();
        return heard;
    }
    // Runs the event loop until `count` updates have come, or `limit_ms` has passed.
    void wait_for(std::size_t count, int limit_ms)
    {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The count is checked on every arrival rather than quitting on the first, so wait_for(2,
        // ...) keeps the loop running after one update.
        connect(this, &LauncherListener::arrived, &loop, [&] {
            if (updates.size() >= count)
                loop.quit();
        });
        limit.start(limit_ms);
        // Skipped when enough updates are already in, since no further arrival would come to quit
        // the loop and it would sit until the limit.
        if (updates.size() < count)
            loop.exec();
    }

signals:
    void arrived();

public slots:
    // The name and parameter types must match the SLOT(update(QString, QVariantMap)) string in
    // listen, which Qt resolves at run time through moc.
    void update(QString uri, QVariantMap properties)
    {
        updates.push_back({ uri, properties });
        emit arrived();
    }
};

// Runs the event loop until `done` holds; fails the test naming `what` when `limit_ms` passes first.
bool pump_until(std::function<bool()> done, char const* what, int limit_ms = 10'000)
{
    QElapsedTimer clock;
    clock.start();
    // done is checked before any events run, so a condition that already holds returns true at
    // once.
    while (!done()) {
        if (clock.elapsed() > limit_ms) {
            ADD_FAILURE() << "timed out after " << limit_ms << " ms waiting for " << what;
            return false;
        }
        // Each round handles events for at most 20 ms, so the elapsed check runs regularly even
        // while events keep coming.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What reached one window's page over its bridge: answers (header and text) and events.
class PageLog final : public QObject {
public:
    struct Answer {
        json header;
        QString text;
    };
    std::vector<Answer> answers;
    std::vector<json> events;

    // this is the context object of both connections, so they end when the log goes out of scope
    // at the end of a test.
    explicit PageLog(ShellWindow& window)
    {
        connect(window.endpoint(), &BridgeEndpoint::answer, this, [this](QString const& header, QString const& text) {
            // Headers are parsed so tests can index id, page, ok and text; the text that goes with
            // the answer is kept as it came.
            answers.push_back({ json::parse(header.toStdString()), text });
        });
        connect(window.endpoint(), &BridgeEndpoint::event, this, [this](QString const& message) {
            events.push_back(json::parse(message.toStdString()));
        });
    }
};

// Built once on first use and shared by the suite's shell and the permission checks in every test.
AppContext const& context()
{
    static AppContext const built = std::move(*generate_context(generated_context_data()));
    return built;
}

// One shell for the whole program: the web engine does not take a second profile of the same name
// while the first one's pages are still going away.
class ShellWindowsTest : public ::testing::Test {
protected:
    // Opens three windows: the first definition, which the tests address as buddy-list, and two
    // copies relabelled chat-x and call, so the label rules act on real windows.
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        shell = new Shell(context(), folder->path());
        WindowDefinition leader = context().windows.at(0);
        shell->create_window(leader);
        for (char const* label : { "chat-x", "call" }) {
            WindowDefinition other = leader;
            other.label = label;
            // Only the first window is created with focus; the copies do not ask for it.
            other.focus = false;
            shell->create_window(other);
        }
    }
    // The shell goes before its folder, since it was built on that folder's path.
    static void TearDownTestSuite()
    {
        delete shell;
        delete folder;
    }

    // Calls a command as the page of the window `label` would.
    std::pair<bool, json> call(std::string const& label, std::string const& command, json args = json::object())
    {
        // If the command does not answer before dispatch returns, the pair stays false with "(no
        // answer)".
        std::pair<bool, json> answer { false, "(no answer)" };
        shell->dispatcher().dispatch({ label, true }, command, args, Reply([&answer](bool ok, json value) { answer = { ok, std::move(value) }; }));
        return answer;
    }

    ShellWindow& window(char const* label) { return *shell->find_window(label); }

    // Makes `account` (which every window may call, and this shell has no handler for) keep its
    // replies for the test to answer later, with the arguments they came with.
    struct Held {
        json args;
        Reply reply;
    };
    // The list is static and the handler is added only once, because the dispatcher belongs to the
    // suite-wide shell; tests clear the list themselves before they use it.
    std::vector<Held>& hold_account_calls()
    {
        static std::vector<Held> held;
        if (!shell->dispatcher().has("account"))
            shell->dispatcher().add("account", [](Caller const&, json const& args, Reply reply) { held.push_back({ args, std::move(reply) }); });
        return held;
    }

    static inline TempDir* folder = nullptr;
    static inline Shell* shell = nullptr;
};

} // namespace

TEST_F(ShellWindowsTest, WindowsButTheBuddyListActOnTheirOwnWindowOnly)
{
    struct Row {
        char const* caller;
        char const* command;
        json args;
        bool ok;
    };
    // A window other than buddy-list is refused when it names another window, and acts on itself
    // when it names no label or its own; buddy-list may act on any window.
    Row const rows[] = {
        { "chat-x", "plugin:window|minimize", { { "label", "buddy-list" } }, false },
        { "chat-x", "plugin:window|close", { { "label", "call" } }, false },
        { "chat-x", "plugin:window|set_focus", { { "label", "buddy-list" } }, false },
        { "chat-x", "plugin:window|start_dragging", { { "label", "call" } }, false },
        { "chat-x", "plugin:window|title", { { "label", "buddy-list" } }, false },
        { "call", "plugin:window|set_size", { { "label", "chat-x" }, { "width", 300u }, { "height", 200u } }, false },
        { "call", "plugin:window|destroy", { { "label", "buddy-list" } }, false },
        { "call", "plugin:window|minimize", { { "label", "chat-x" } }, false },
        { "chat-x", "plugin:window|minimize", json::object(), true },
        { "chat-x", "plugin:window|minimize", { { "label", "chat-x" } }, true },
        { "call", "plugin:window|set_size", { { "width", 300u }, { "height", 200u } }, true },
        { "buddy-list", "plugin:window|unminimize", { { "label", "chat-x" } }, true },
        { "buddy-list", "plugin:window|hide", { { "label", "call" } }, true },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.caller) + " " + row.command + " " + row.args.dump());
        // Recorded before each call, so a refused minimize of the leader can be shown to have left
        // it as it was.
        bool leader_minimized = window("buddy-list").isMinimized();
        auto [ok, value] = call(row.caller, row.command, row.args);
        EXPECT_EQ(ok, row.ok) << value;
        if (!row.ok) {
            // A message other than the ACL text shows the permission table admitted the command
            // and the label rule refused it.
            EXPECT_NE(value, "Command " + std::string(row.command) + " not allowed by ACL") << "refused by the label rule, not the table";
            EXPECT_EQ(window("buddy-list").isMinimized(), leader_minimized);
        }
    }
    EXPECT_NE(shell->find_window("buddy-list"), nullptr);
    EXPECT_NE(shell->find_window("call"), nullptr);
    // The buddy-list row hid call; since the shell is shared, the window stays hidden for the
    // tests that follow.
    EXPECT_FALSE(window("call").isVisible()) << "the buddy list hid the call window";
}

TEST_F(ShellWindowsTest, PagesEmitOnlyBusEventsAndTheBuddyListItsRelayedSignal)
{
    struct Row {
        char const* caller;
        char const* event;
        bool ok;
    };
    Row const rows[] = {
        { "chat-x", "vorn://chats", true },
        { "call", "vorn://chats", true },
        { "buddy-list", "vorn://chats", true },
        { "buddy-list", "messenger-signal", true },
        { "chat-x", "messenger-signal", false },
        { "call", "messenger-signal", false },
        { "buddy-list", "account", false },
        { "buddy-list", "menu-action", false },
        { "buddy-list", "update-ready", false },
        { "chat-x", "account", false },
        { "chat-x", "vorn:/chats", false },
    };
    for (auto const& row : rows) {
        // Each row is checked through both emit and emit_to, which must agree.
        for (char const* command : { "plugin:event|emit", "plugin:event|emit_to" }) {
            SCOPED_TRACE(std::string(row.caller) + " " + command + " " + row.event);
            auto [ok, value] = call(row.caller, command, { { "event", row.event }, { "target", "buddy-list" }, { "payload", { { "type", "connected" } } } });
            EXPECT_EQ(ok, row.ok) << value;
        }
    }
}

TEST_F(ShellWindowsTest, SurfacedConversationComesUpWithoutTakingTheFocus)
{
    auto badge = make_launcher_badge("net.vorn.messenger.desktop");
    // Built over the shared shell, so its operations act on the suite's real windows.
    QtDesktop desktop(*shell, *badge);
    window("chat-x").minimize_window();
    window("buddy-list").focus_window();
    // Lets the minimize and focus take effect before the active window is checked.
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window("buddy-list"));
    EXPECT_TRUE(desktop.has_window("chat-x"));
    EXPECT_FALSE(desktop.has_window("chat-y"));

    // Surfaces the conversation without focus: unminimize, show, on top and straight back off,
    // then a request for attention.
    desktop.unminimize("chat-x");
    desktop.show("chat-x");
    desktop.set_always_on_top("chat-x", true);
    desktop.set_always_on_top("chat-x", false);
    desktop.request_attention("chat-x", Attention::informational);
    QApplication::processEvents();
    EXPECT_FALSE(window("chat-x").isMinimized());
    EXPECT_TRUE(window("chat-x").isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &window("buddy-list")) << "the focus stays where it was";
    // Turning on-top off again must clear the hint, so the window does not stay above others.
    EXPECT_FALSE(window("chat-x").windowHandle()->flags() & Qt::WindowStaysOnTopHint);

    // Operations on windows that are not open change nothing and do not fail.
    desktop.show("chat-y");
    // Only queries are checked on missing labels; these calls pass as long as they neither crash
    // nor throw.
    desktop.focus("chat-y");
    desktop.request_attention("chat-y", Attention::critical);
}

TEST_F(ShellWindowsTest, WindowsTellWhetherTheyAreInFrontAndWhereTheyAre)
{
    auto badge = make_launcher_badge("net.vorn.messenger.desktop");
    QtDesktop desktop(*shell, *badge);
    window("chat-x").show_window();
    window("buddy-list").show_window();
    window("buddy-list").focus_window();
    QApplication::processEvents();

    std::vector<std::string> labels = desktop.window_labels();
    std::sort(labels.begin(), labels.end());
    // Sorted first, since window_labels promises no order.
    EXPECT_EQ(labels, (std::vector<std::string> { "buddy-list", "call", "chat-x" }));
    EXPECT_TRUE(desktop.is_focused("buddy-list"));
    EXPECT_FALSE(desktop.is_focused("chat-x"));
    EXPECT_TRUE(desktop.is_visible("chat-x"));
    EXPECT_FALSE(desktop.is_focused("chat-y"));
    EXPECT_FALSE(desktop.is_visible("chat-y"));

    window("chat-x").minimize_window();
    QApplication::processEvents();
    // Here a minimised window counts as not visible, whereas MemoryDesktop only looks at its
    // hidden set.
    EXPECT_FALSE(desktop.is_visible("chat-x")) << "a minimised window is not in front";
    window("chat-x").unminimize_window();
    QApplication::processEvents();

    // Asserted first because the position written and read back below is compared at a scale of
    // 1.0.
    ASSERT_EQ(desktop.scale_factor("chat-x"), 1.0);
    desktop.set_outer_position("chat-x", { 120, 80 });
    QApplication::processEvents();
    EXPECT_EQ(desktop.outer_position("chat-x"), (WindowPosition { 120, 80 }));
    EXPECT_EQ(desktop.outer_position("chat-y"), std::nullopt);
    EXPECT_EQ(desktop.scale_factor("chat-y"), std::nullopt);
    desktop.set_outer_position("chat-y", { 1, 1 }); // nothing to move, nothing fails
}

TEST_F(ShellWindowsTest, EveryRequestIsReadLenientlyAndAnsweredOnce)
{
    auto& held = hold_account_calls();
    PageLog log(window("chat-x"));
    // A lone high surrogate followed by x, which has no UTF-8 form as it stands.
    QString const lone_high = QString(QChar(0xD83D)) + QStringLiteral("x");
    QString const pair = QString::fromUtf8("\xf0\x9f\x98\x80");
    // 100,000 nested brackets inside args; the call must be refused rather than read, yet id 9 is
    // still answered.
    QString const deep_request = QStringLiteral(R"({"id":9,"page":"p1","cmd":"account","args":{"x":)") + QString(100'000, '[')
        + QString(100'000, ']') + QStringLiteral("}}");
    struct Row {
        char const* what;
        QString header;
        QStringList texts;
        std::optional<std::int64_t> answered_id; // none: there is nothing to answer
        json args_seen;                          // what the command read; null: it did not run
    };
    // Strings beside the header are added to args under the names in the header's text array;
    // texts without names, or a name already in args, refuse the call. A call whose id can still
    // be read is answered even when refused, and one with no whole-number id gets no answer.
    Row const rows[] = {
        { "a lone surrogate escape in the header", R"({"id":1,"page":"p1","cmd":"account","args":{"text":"a\ud83db"}})", {}, 1,
            { { "text", "a\xef\xbf\xbd" "b" } } },
        { "a string argument beside the header", R"({"id":2,"page":"p1","cmd":"account","args":{"n":1},"text":["json"]})", { lone_high }, 2,
            { { "n", 1 }, { "json", "\xef\xbf\xbdx" } } },
        { "a surrogate pair beside the header", R"({"id":3,"page":"p1","cmd":"account","args":{},"text":["json"]})", { pair }, 3,
            { { "json", "\xf0\x9f\x98\x80" } } },
        { "cut-off JSON", R"({"id":4,"page":"p1","cmd":"acc)", {}, 4, nullptr },
        { "strings without names", R"({"id":5,"page":"p1","cmd":"account","args":{}})", { QStringLiteral("x") }, 5, nullptr },
        { "a name given twice", R"({"id":6,"page":"p1","cmd":"account","args":{"json":1},"text":["json"]})", { QStringLiteral("x") }, 6, nullptr },
        { "no command name", R"({"id":7,"page":"p1","args":{}})", {}, 7, nullptr },
        { "arguments nested too deep", deep_request, {}, 9, nullptr },
        { "an id that is no whole number", R"({"id":8.5,"page":"p1","cmd":"account"})", {}, std::nullopt, nullptr },
        { "no id at all", R"({"cmd":"account","args":{}})", {}, std::nullopt, nullptr },
        { "not an object", R"([1,2,3])", {}, std::nullopt, nullptr },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        // A null args_seen marks rows whose command must not run; the others must reach the held
        // handler exactly once.
        bool runs = !row.args_seen.is_null();
        log.answers.clear();
        held.clear();
        // Through the window's endpoint, which hands the strings on as UTF-8, as a page's call goes.
        window("chat-x").endpoint()->call(row.header, row.texts);
        if (runs) {
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].args, row.args_seen);
            // Resolving the held reply is what sends the answer; without it the pump below would
            // time out.
            held[0].reply.resolve("done");
        } else {
            EXPECT_TRUE(held.empty()) << "the command ran";
        }
        if (row.answered_id) {
            ASSERT_TRUE(pump_until([&] { return !log.answers.empty(); }, "the answer"));
            // Every answer echoes the id and page, carries ok true only when the command ran, and
            // text true.
            EXPECT_EQ(log.answers[0].header["id"], *row.answered_id);
            EXPECT_EQ(log.answers[0].header["page"], "p1");
            EXPECT_EQ(log.answers[0].header["ok"], runs);
            EXPECT_EQ(log.answers[0].header["text"], true);
            if (!runs) {
                // A refusal is answered with a message starting "invalid" rather than left
                // unanswered.
                EXPECT_TRUE(log.answers[0].text.startsWith("invalid")) << log.answers[0].text.toStdString();
            }
        }
        // One more round of events, so a duplicate answer would have time to arrive before the
        // count is checked.
        QApplication::processEvents();
        EXPECT_EQ(log.answers.size(), row.answered_id ? 1u : 0u) << "answered exactly once";
    }
}

TEST_F(ShellWindowsTest, AnswersGoOnlyToTheDocumentAndWindowThatAsked)
{
    auto& held = hold_account_calls();
    held.clear();
    // Every request has id 1, so only page tells the documents apart.
    auto request = [](char const* page) {
        return QString::fromStdString(json { { "id", 1 }, { "page", page }, { "cmd", "account" }, { "args", json::object() } }.dump());
    };

    // The page was reloaded while its call was out; the new document's call has the same id.
    PageLog log(window("chat-x"));
    // Both requests go straight to the shell with the same window and id, differing only in page.
    shell->receive_request(window("chat-x"), request("old-document"), {});
    shell->receive_request(window("chat-x"), request("new-document"), {});
    ASSERT_EQ(held.size(), 2u);
    // The old document's reply is resolved first; its answer must not reach the new document under
    // the shared id.
    held[0].reply.resolve("for the old document");
    held[1].reply.resolve("for the new document");
    ASSERT_TRUE(pump_until([&] { return !log.answers.empty(); }, "the new document's answer"));
    // Extra events, so a stray answer for the old document would show up in the count.
    QApplication::processEvents();
    ASSERT_EQ(log.answers.size(), 1u);
    EXPECT_EQ(log.answers[0].header["page"], "new-document");
    EXPECT_EQ(log.answers[0].text, "for the new document");

    // The window was closed and another opened under its label while the call was out.
    held.clear();
    WindowDefinition definition = context().windows.at(0);
    definition.label = "chat-again";
    definition.focus = false;
    // The QPointer turns null when the window object is deleted, which the pump below waits for.
    QPointer<ShellWindow> first = shell->create_window(definition);
    ASSERT_TRUE(first);
    shell->receive_request(*first, request("document"), {});
    // Destroyed with its call still held, then reopened under the same label, so the label alone
    // cannot tell the two windows apart.
    first->destroy_window();
    ASSERT_TRUE(pump_until([&] { return first.isNull(); }, "the first window to go"));
    ShellWindow* second = shell->create_window(definition);
    ASSERT_NE(second, nullptr);
    PageLog second_log(*second);
    shell->receive_request(*second, request("document"), {});
    ASSERT_EQ(held.size(), 2u);
    // The closed window's reply is resolved first; the new window must not receive it.
    held[0].reply.resolve("for the closed window");
    held[1].reply.resolve("for the open one");
    ASSERT_TRUE(pump_until([&] { return !second_log.answers.empty(); }, "the open window's answer"));
    QApplication::processEvents();
    ASSERT_EQ(second_log.answers.size(), 1u);
    EXPECT_EQ(second_log.answers[0].text, "for the open one");
    // Removed so the shared shell is left with only its three suite windows for later tests.
    second->destroy_window();
    pump_until([&] { return !shell->find_window("chat-again"); }, "the second window to go");
}

TEST_F(ShellWindowsTest, WindowSizesFromPagesAreRangeChecked)
{
    ShellWindow& call_window = window("call");
    // A known size is set first so each refused width can be shown to leave it unchanged.
    ASSERT_TRUE(call("call", "plugin:window|set_size", { { "width", 320u }, { "height", 240u } }).first);
    QSize before = call_window.size();
    // Refused widths: two very large numbers, a negative, zero, a fraction, 16385, a string and an
    // object.
    json const refused[] = { 1e10, 1099511627776u, -5, 0, 300.5, 16385, "300", json::object() };
    for (json const& width : refused) {
        SCOPED_TRACE("width " + width.dump());
        auto [ok, value] = call("call", "plugin:window|set_size", { { "width", width }, { "height", 240u } });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `width`")) << value;
        EXPECT_EQ(call_window.size(), before);

        // The same width must also be refused when a page creates a window, so no chat-huge
        // appears.
        auto [created, why] = call("buddy-list", "plugin:webview|create_webview_window",
            { { "options", { { "label", "chat-huge" }, { "url", "chat.html" }, { "width", width }, { "height", 300 } } } });
        EXPECT_FALSE(created);
        EXPECT_EQ(shell->find_window("chat-huge"), nullptr);
    }
    // A whole-number double such as 360.0 is accepted, unlike 300.5.
    auto [ok, value] = call("call", "plugin:window|set_size", { { "width", 360.0 }, { "height", 500u } });
    EXPECT_TRUE(ok) << value;
    EXPECT_EQ(call_window.size(), QSize(360, 500));
}

TEST_F(ShellWindowsTest, EveryShellCommandTheTableAdmitsRuns)
{
    // Operations that change windows other tests use, and the questions that wait for the user (see the
    // page dialogs' test), are only looked up; every other command is called.
    std::set<std::string> const looked_up_only { "plugin:window|close", "plugin:window|destroy", "plugin:window|minimize",
        "plugin:window|hide", "plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus",
        "plugin:window|start_dragging", "plugin:window|set_size", "plugin:webview|create_webview_window",
        "plugin:event|emit", "plugin:event|emit_to", "plugin:dialog|confirm", "plugin:dialog|prompt" };
    // Every plugin: command the permission table admits must be registered with the dispatcher,
    // whether or not it is called.
    for (auto const& command : context().permissions.commands()) {
        if (!command.starts_with("plugin:"))
            continue; // the application's own commands are registered by setup
        SCOPED_TRACE(command);
        EXPECT_TRUE(shell->dispatcher().has(command)) << "admitted but not offered";
        if (looked_up_only.contains(command))
            continue;
        std::optional<std::string> caller;
        // Picks the first of buddy-list, call and chat-x that the table lets call the command.
        for (char const* label : { "buddy-list", "call", "chat-x" }) {
            if (!caller && context().permissions.allows(command, label, true))
                caller = label;
        }
        ASSERT_TRUE(caller);
        // Every called command gets x and y set to 0 and must still answer ok.
        auto [ok, value] = call(*caller, command, { { "x", 0 }, { "y", 0 } });
        EXPECT_TRUE(ok) << value;
    }
    // current_monitor and theme are checked again for the shape of what they return.
    auto [ok, monitor] = call("chat-x", "plugin:window|current_monitor");
    ASSERT_TRUE(ok && monitor.is_object()) << monitor;
    EXPECT_GT(monitor["size"]["width"].get<int>(), 0);
    EXPECT_TRUE(call("chat-x", "plugin:window|theme").second.is_string());
    // An x of 1e300 must make monitor_from_point fail.
    EXPECT_FALSE(call("chat-x", "plugin:window|monitor_from_point", { { "x", 1e300 }, { "y", 0 } }).first);
}

// A page's question names its yes button; the button says those words, and words that are no text are
// refused before anything is asked.
TEST_F(ShellWindowsTest, QuestionsSayThePagesWordsOnTheirYesButton)
{
    struct Row {
        char const* command;
        json ok_label; // null: not given
        char const* yes_says; // null: refused
    };
    Row const rows[] = {
        { "plugin:dialog|confirm", "Remove", "Remove" },
        { "plugin:dialog|confirm", nullptr, "OK" },
        { "plugin:dialog|prompt", "Create", "Create" },
        { "plugin:dialog|confirm", 5, nullptr },
        { "plugin:dialog|prompt", json::object(), nullptr },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.ok_label.dump());
        json args { { "message", "Remove Bob from your Messenger List?" } };
        if (!row.ok_label.is_null())
            args["okLabel"] = row.ok_label;
        std::optional<std::pair<bool, json>> answer;
        // Dispatched directly into an optional: a refused label is answered at once, while a
        // question waits for a button press.
        shell->dispatcher().dispatch({ "buddy-list", true }, row.command, args, Reply([&answer](bool ok, json value) { answer = { ok, std::move(value) }; }));
        if (!row.yes_says) {
            ASSERT_TRUE(answer) << "refused at once";
            EXPECT_FALSE(answer->first);
            EXPECT_TRUE(answer->second.get<std::string>().starts_with("invalid args `okLabel`")) << answer->second;
            continue;
        }
        QDialog* question = nullptr;
        // Polls the top-level widgets until a visible dialog shows; if there are several, the last
        // one found is used.
        ASSERT_TRUE(pump_until([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                    question = dialog;
            }
            return question != nullptr;
        }, "the question"));
        QStringList said;
        QPushButton* cancel = nullptr;
        for (QPushButton* button : question->findChildren<QPushButton*>()) {
            // Ampersands are removed because Qt button texts may carry mnemonic markers.
            said.append(button->text().remove(u'&'));
            if (said.back() == QStringLiteral("Cancel"))
                cancel = button;
        }
        // Both lists are sorted so the order of buttons in the dialog does not matter.
        said.sort();
        QStringList expected { QString::fromUtf8(row.yes_says), QStringLiteral("Cancel") };
        expected.sort();
        EXPECT_EQ(said.join(u',').toStdString(), expected.join(u',').toStdString());
        ASSERT_TRUE(cancel);
        // Cancel ends the question; the answer must still come back with ok true.
        cancel->click();
        ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, "the answer"));
        EXPECT_TRUE(answer->first);
    }
}

TEST_F(ShellWindowsTest, BusEnvelopesCarryTheSendersLabelWhateverThePageWrote)
{
    PageLog leader(window("buddy-list"));
    // The envelope claims the label buddy-list; the shell must put in the real sender, chat-x, and
    // keep from and message as written.
    json const envelope { { "from", "page-own-id" }, { "label", "buddy-list" }, { "message", { { "t", "call" }, { "peer", "ann" } } } };
    for (char const* command : { "plugin:event|emit", "plugin:event|emit_to" }) {
        SCOPED_TRACE(command);
        leader.events.clear();
        auto [ok, value] = call("chat-x", command, { { "event", "vorn://chats" }, { "target", "buddy-list" }, { "payload", envelope } });
        ASSERT_TRUE(ok) << value;
        ASSERT_TRUE(pump_until([&] { return !leader.events.empty(); }, "the bus event at the buddy list"));
        json const& payload = leader.events[0]["payload"];
        EXPECT_EQ(leader.events[0]["event"], "vorn://chats");
        EXPECT_EQ(payload["label"], "chat-x") << "stamped by the shell, not what the page claimed";
        EXPECT_EQ(payload["from"], "page-own-id");
        EXPECT_EQ(payload["message"], envelope["message"]);
    }
    // A payload that is not an envelope object is refused for the bus event.
    EXPECT_FALSE(call("chat-x", "plugin:event|emit", { { "event", "vorn://chats" }, { "payload", "not an envelope" } }).first);
    // The relayed service signal is no bus envelope and passes as it is.
    leader.events.clear();
    // messenger-signal from buddy-list passes its payload unchanged, with no label stamped on it.
    ASSERT_TRUE(call("buddy-list", "plugin:event|emit_to", { { "event", "messenger-signal" }, { "target", "buddy-list" }, { "payload", { { "type", "connected" } } } }).first);
    ASSERT_TRUE(pump_until([&] { return !leader.events.empty(); }, "the relayed signal"));
    EXPECT_EQ(leader.events[0]["payload"], (json { { "type", "connected" } }));
}

TEST_F(ShellWindowsTest, BadgeCountReachesTheSessionBus)
{
    LauncherListener listener;
    ASSERT_TRUE(listener.listen()) << "no session bus, or it did not carry the listener's own update back";
    auto badge = make_launcher_badge("net.vorn.messenger.desktop");
    QtDesktop desktop(*shell, *badge);

    // A label with no window sends nothing, so only two updates are expected below.
    desktop.set_badge_count("no-such-window", 99);
    desktop.set_badge_count("buddy-list", 7);
    // Clearing the count goes out as count 0 with count-visible false.
    desktop.set_badge_count("buddy-list", std::nullopt);
    listener.wait_for(2, 10'000);
    ASSERT_EQ(listener.updates.size(), 2u);
    EXPECT_EQ(listener.updates[0].uri, "application://net.vorn.messenger.desktop");
    EXPECT_EQ(listener.updates[0].properties.value("count").toLongLong(), 7);
    EXPECT_EQ(listener.updates[0].properties.value("count-visible").toBool(), true);
    EXPECT_EQ(listener.updates[1].properties.value("count").toLongLong(), 0);
    EXPECT_EQ(listener.updates[1].properties.value("count-visible").toBool(), false);
}

int main(int argc, char** argv)
{
    // Off screen, so that listing and running the cases needs no display; the web engine as root in tests.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Hands Chromium's flag to the web engine, turning off GPU use for the run.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // Done before QApplication is constructed, since the web engine's custom URL schemes must be
    // registered before the application starts.
    register_url_schemes({ QByteArray("vorn-media") });
    // QApplication is built before InitGoogleTest, so Qt removes its own arguments from argc and
    // argv first.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "desktop_qt_test.moc"
