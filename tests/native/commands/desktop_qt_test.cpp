// The window operations of the commands and the shell's own window and event commands, on real
// windows of the shell, and the launcher badge as the session bus carries it.

#include "commands/desktop.h"
#include "platform/badge.h"
#include "shell/app_scheme.h"
#include "shell/context.h"
#include "shell/desktop_qt.h"
#include "shell/shell.h"
#include "temp_dir.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

using json = nlohmann::json;

namespace {

// Collects the launcher-entry updates that reach the session bus.
class LauncherListener final : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString uri;
        QVariantMap properties;
    };
    std::vector<Update> updates;

    bool listen()
    {
        return QDBusConnection::sessionBus().connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
            QStringLiteral("Update"), this, SLOT(update(QString, QVariantMap)));
    }
    // Runs the event loop until `count` updates have come, or `limit_ms` has passed.
    void wait_for(std::size_t count, int limit_ms)
    {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &LauncherListener::arrived, &loop, [&] {
            if (updates.size() >= count)
                loop.quit();
        });
        limit.start(limit_ms);
        if (updates.size() < count)
            loop.exec();
    }

signals:
    void arrived();

public slots:
    void update(QString uri, QVariantMap properties)
    {
        updates.push_back({ uri, properties });
        emit arrived();
    }
};

AppContext const& context()
{
    static AppContext const built = std::move(*generate_context(generated_context_data()));
    return built;
}

// One shell for the whole program: the web engine does not take a second profile of the same name
// while the first one's pages are still going away.
class ShellWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        shell = new Shell(context(), folder->path());
        WindowDefinition leader = context().windows.at(0);
        shell->create_window(leader);
        for (char const* label : { "chat-x", "call" }) {
            WindowDefinition other = leader;
            other.label = label;
            other.focus = false;
            shell->create_window(other);
        }
    }
    static void TearDownTestSuite()
    {
        delete shell;
        delete folder;
    }

    // Calls a command as the page of the window `label` would.
    std::pair<bool, json> call(std::string const& label, std::string const& command, json args = json::object())
    {
        std::pair<bool, json> answer { false, "(no answer)" };
        shell->dispatcher().dispatch({ label, true }, command, args, Reply([&answer](bool ok, json value) { answer = { ok, std::move(value) }; }));
        return answer;
    }

    ShellWindow& window(char const* label) { return *shell->find_window(label); }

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
        bool leader_minimized = window("buddy-list").isMinimized();
        auto [ok, value] = call(row.caller, row.command, row.args);
        EXPECT_EQ(ok, row.ok) << value;
        if (!row.ok) {
            EXPECT_NE(value, "Command " + std::string(row.command) + " not allowed by ACL") << "refused by the label rule, not the table";
            EXPECT_EQ(window("buddy-list").isMinimized(), leader_minimized);
        }
    }
    EXPECT_NE(shell->find_window("buddy-list"), nullptr);
    EXPECT_NE(shell->find_window("call"), nullptr);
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
    QtDesktop desktop(*shell, *badge);
    window("chat-x").minimize_window();
    window("buddy-list").focus_window();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window("buddy-list"));
    EXPECT_TRUE(desktop.has_window("chat-x"));
    EXPECT_FALSE(desktop.has_window("chat-y"));

    desktop.unminimize("chat-x");
    desktop.show("chat-x");
    desktop.set_always_on_top("chat-x", true);
    desktop.set_always_on_top("chat-x", false);
    desktop.request_attention("chat-x", Attention::informational);
    QApplication::processEvents();
    EXPECT_FALSE(window("chat-x").isMinimized());
    EXPECT_TRUE(window("chat-x").isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &window("buddy-list")) << "the focus stays where it was";
    EXPECT_FALSE(window("chat-x").windowHandle()->flags() & Qt::WindowStaysOnTopHint);

    // Operations on windows that are not open change nothing and do not fail.
    desktop.show("chat-y");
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
    EXPECT_EQ(labels, (std::vector<std::string> { "buddy-list", "call", "chat-x" }));
    EXPECT_TRUE(desktop.is_focused("buddy-list"));
    EXPECT_FALSE(desktop.is_focused("chat-x"));
    EXPECT_TRUE(desktop.is_visible("chat-x"));
    EXPECT_FALSE(desktop.is_focused("chat-y"));
    EXPECT_FALSE(desktop.is_visible("chat-y"));

    window("chat-x").minimize_window();
    QApplication::processEvents();
    EXPECT_FALSE(desktop.is_visible("chat-x")) << "a minimised window is not in front";
    window("chat-x").unminimize_window();
    QApplication::processEvents();

    ASSERT_EQ(desktop.scale_factor("chat-x"), 1.0);
    desktop.set_outer_position("chat-x", { 120, 80 });
    QApplication::processEvents();
    EXPECT_EQ(desktop.outer_position("chat-x"), (WindowPosition { 120, 80 }));
    EXPECT_EQ(desktop.outer_position("chat-y"), std::nullopt);
    EXPECT_EQ(desktop.scale_factor("chat-y"), std::nullopt);
    desktop.set_outer_position("chat-y", { 1, 1 }); // nothing to move, nothing fails
}

TEST_F(ShellWindowsTest, BadgeCountReachesTheSessionBus)
{
    LauncherListener listener;
    ASSERT_TRUE(listener.listen()) << "no session bus";
    auto badge = make_launcher_badge("net.vorn.messenger.desktop");
    QtDesktop desktop(*shell, *badge);

    desktop.set_badge_count("no-such-window", 99);
    desktop.set_badge_count("buddy-list", 7);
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
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    register_url_schemes({ QByteArray("vorn-media") });
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "desktop_qt_test.moc"
