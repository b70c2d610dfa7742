// The quit flow and the menu items' actions against a desktop without a display: how often the pages
// are told, whether the watchdog ends the application, which exit requests are held back.

#include "../commands/desktop_double.h"
#include "menu.h"
#include "os/lifecycle.h"
#include "platform/memory/start_at_login_memory.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <optional>
#include <vector>

namespace {

// One quit flow over its own flag, a recorded emit and exit, and a watchdog on a run time the test drives.
struct Flow {
    std::atomic<bool> quitting { false };
    UserQuit user;
    std::vector<MenuAction::Action> emitted;
    std::vector<int> exits;
    bool emit_fails = false;
    asio::io_context context;
    QuitFlow flow {
        .quitting = quitting,
        .user = user,
        .emit_menu_action = [this](MenuAction action) -> Result<void> {
            if (emit_fails)
                return std::unexpected(AppError::os_error("no windows"));
            emitted.push_back(action.action);
            return {};
        },
        .exit = [this](int code) { exits.push_back(code); },
        .executor = context.get_executor(),
        .grace = std::chrono::milliseconds(1),
    };

    // Runs the watchdogs that were started to their end.
    void run_watchdogs()
    {
        context.run();
        context.restart();
    }
};

TEST(QuitFlowTest, QuitTwiceQuicklyEmitsOnceAndOneWatchdogEndsTheApplication)
{
    Flow f;
    request_quit(f.flow);
    request_quit(f.flow);
    EXPECT_FALSE(f.quitting.load()) << "the user may still refuse: nothing is on its way out yet";
    EXPECT_EQ(f.emitted, (std::vector { MenuAction::Action::quit }));
    EXPECT_TRUE(f.exits.empty()) << "the page has its grace period before the watchdog ends the application";
    f.run_watchdogs();
    EXPECT_EQ(f.exits, (std::vector { 0 })) << "one watchdog, exiting with 0";
    EXPECT_TRUE(f.quitting.load());
    EXPECT_FALSE(hold_quit(f.quitting, f.user)) << "too late to ask once the grace has ended";
}

TEST(QuitFlowTest, AUserQuitHeldForAQuestionWaitsForTheAnswer)
{
    // Quit anyway: the page exits itself, however long the answer took.
    Flow f;
    request_quit(f.flow);
    EXPECT_TRUE(hold_quit(f.quitting, f.user));
    EXPECT_TRUE(hold_quit(f.quitting, f.user)) << "holding twice holds the same flow";
    f.run_watchdogs();
    EXPECT_TRUE(f.exits.empty()) << "the watchdog lets a held quit be";
    EXPECT_FALSE(f.quitting.load());
    MemoryDesktop desktop;
    exit_app(f.quitting, desktop);
    EXPECT_EQ(desktop.exit_code, 0);
    EXPECT_FALSE(on_run_event(f.flow, 0)) << "the page's exit goes through";
}

TEST(QuitFlowTest, DontQuitKeepsTheApplicationAndALaterQuitRunsTheFlowAgain)
{
    Flow f;
    request_quit(f.flow);
    ASSERT_TRUE(hold_quit(f.quitting, f.user));
    cancel_quit(f.quitting, f.user);
    EXPECT_FALSE(f.quitting.load());
    EXPECT_FALSE(hold_quit(f.quitting, f.user)) << "no quit runs to hold";

    // The next quit is announced again; the first flow's watchdog, still waiting, cannot end it.
    request_quit(f.flow);
    EXPECT_EQ(f.emitted, (std::vector { MenuAction::Action::quit, MenuAction::Action::quit }));
    ASSERT_TRUE(hold_quit(f.quitting, f.user));
    f.run_watchdogs();
    EXPECT_TRUE(f.exits.empty());

    // Refused again, then a third quit nobody holds: its watchdog ends the application.
    cancel_quit(f.quitting, f.user);
    request_quit(f.flow);
    f.run_watchdogs();
    EXPECT_EQ(f.exits, (std::vector { 0 }));
    EXPECT_EQ(f.emitted.size(), 3u);
}

TEST(QuitFlowTest, AQuitWhosePageWentIsLetGoAndTheNextQuitAsksTheNewPage)
{
    struct Row {
        char const* what;
        bool held; // the page had held the quit for its question
    };
    for (Row const row : { Row { "held for the question", true }, Row { "told, not held yet", false } }) {
        SCOPED_TRACE(row.what);
        Flow f;
        request_quit(f.flow);
        if (row.held)
            ASSERT_TRUE(hold_quit(f.quitting, f.user));
        // The page process dies: the page that held it is gone.
        EXPECT_TRUE(release_quit(f.quitting, f.user));
        EXPECT_FALSE(release_quit(f.quitting, f.user)) << "nothing more to let go";
        EXPECT_FALSE(f.quitting.load());
        // Ctrl+Q, the menu's or the tray's Quit: announced to the new pages, which may ask again.
        request_quit(f.flow);
        EXPECT_EQ(f.emitted, (std::vector { MenuAction::Action::quit, MenuAction::Action::quit }));
        ASSERT_TRUE(hold_quit(f.quitting, f.user));
        f.run_watchdogs();
        EXPECT_TRUE(f.exits.empty()) << "the first flow's watchdog cannot end the second";
    }
    // Nothing to let go while leaving: the application is on its way out.
    Flow f;
    EXPECT_TRUE(on_run_event(f.flow, std::nullopt));
    EXPECT_FALSE(release_quit(f.quitting, f.user));
}

TEST(QuitFlowTest, TheSystemsQuitCannotBeHeldAndEndsAHeldQuestion)
{
    // A system request (SIGTERM at logout): on its way out at once; the page may not ask.
    {
        Flow f;
        EXPECT_TRUE(on_run_event(f.flow, std::nullopt));
        EXPECT_TRUE(f.quitting.load());
        EXPECT_FALSE(hold_quit(f.quitting, f.user));
        cancel_quit(f.quitting, f.user);
        f.run_watchdogs();
        EXPECT_EQ(f.exits, (std::vector { 0 })) << "the grace ends it even after a refusal";
    }
    // The system's request while the user's quit runs, or waits for the user's answer, runs the system's
    // flow all the same: the exit is held back, the pages are told again and write what they can, and
    // the grace ends the application. Letting it through would end it before anything is written.
    for (bool asked : { false, true }) {
        SCOPED_TRACE(asked ? "the question is open" : "the page has not answered yet");
        Flow f;
        request_quit(f.flow);
        if (asked)
            ASSERT_TRUE(hold_quit(f.quitting, f.user));
        EXPECT_TRUE(on_run_event(f.flow, std::nullopt)) << "held back until the pages have written";
        EXPECT_TRUE(f.quitting.load());
        EXPECT_EQ(f.emitted, (std::vector { MenuAction::Action::quit, MenuAction::Action::quit })) << "told again";
        EXPECT_FALSE(hold_quit(f.quitting, f.user)) << "the question may not go on";
        cancel_quit(f.quitting, f.user);
        EXPECT_TRUE(f.exits.empty());
        f.run_watchdogs();
        EXPECT_EQ(f.exits, (std::vector { 0 })) << "one exit, at the end of the grace, even after a refusal";
        request_quit(f.flow);
        EXPECT_EQ(f.emitted.size(), 2u) << "nothing more starts once leaving";
        EXPECT_FALSE(on_run_event(f.flow, 0)) << "the page's exit goes through";
    }
}

TEST(QuitFlowTest, AQuitWhileTheQuestionIsOpenTellsThePageAgainAndStartsNothingMore)
{
    // The buddy list may have been hidden since it asked: told again, it brings its question up.
    Flow f;
    request_quit(f.flow);
    ASSERT_TRUE(hold_quit(f.quitting, f.user));
    request_quit(f.flow);
    request_quit(f.flow);
    EXPECT_EQ(f.emitted, (std::vector(3, MenuAction::Action::quit)));
    f.run_watchdogs();
    EXPECT_TRUE(f.exits.empty()) << "no watchdog ends a quit that waits for the user";
    EXPECT_FALSE(f.quitting.load());
    EXPECT_TRUE(hold_quit(f.quitting, f.user)) << "still the same held quit";
    // Don't quit: the next quit is a flow of its own again, announced once.
    cancel_quit(f.quitting, f.user);
    request_quit(f.flow);
    request_quit(f.flow);
    EXPECT_EQ(f.emitted.size(), 4u);
}

TEST(QuitFlowTest, AFailedEmitExitsAtOnceWithoutAWatchdog)
{
    Flow f;
    f.emit_fails = true;
    request_quit(f.flow);
    EXPECT_EQ(f.exits, (std::vector { 0 }));
    f.run_watchdogs();
    EXPECT_EQ(f.exits, (std::vector { 0 })) << "no watchdog was started";
}

TEST(QuitFlowTest, ExitRequestsAreHeldBackUntilTheFlowRuns)
{
    struct Row {
        char const* name;
        bool quitting;
        std::optional<int> code;
        bool held;
        std::size_t emits;
    };
    for (Row row : {
             Row { "a system request while running", false, std::nullopt, true, 1 },
             Row { "an exit code while running", false, 3, true, 1 },
             Row { "the restart code while running", false, limits::restart_code, false, 1 },
             Row { "a system request while quitting", true, std::nullopt, false, 0 },
             Row { "exit 0 while quitting", true, 0, false, 0 },
             Row { "the restart code while quitting", true, limits::restart_code, false, 0 },
         }) {
        SCOPED_TRACE(row.name);
        Flow f;
        f.quitting = row.quitting;
        EXPECT_EQ(on_run_event(f.flow, row.code), row.held);
        EXPECT_EQ(f.emitted.size(), row.emits);
        EXPECT_TRUE(f.quitting.load()) << "every exit request leaves the application on its way out";
        EXPECT_TRUE(f.exits.empty());
    }
}

TEST(QuitFlowTest, AnExitRequestWhileQuittingPassesWithoutASecondFlow)
{
    Flow f;
    EXPECT_TRUE(on_run_event(f.flow, std::nullopt));
    // The page answers by calling exit_app: its exit request goes through.
    EXPECT_FALSE(on_run_event(f.flow, 0));
    EXPECT_EQ(f.emitted.size(), 1u);
}

TEST(QuitFlowTest, ExitAndRestartWithoutAFlowEndTheApplication)
{
    std::atomic<bool> quitting { false };
    MemoryDesktop desktop;
    exit_app(quitting, desktop);
    EXPECT_TRUE(quitting.load());
    EXPECT_EQ(desktop.exit_code, 0);

    quitting = false;
    restart_app(quitting, desktop);
    EXPECT_TRUE(quitting.load());
    EXPECT_EQ(desktop.restarts, 1);
}

// The menu items over the same flow, a desktop double and start at login in memory.
struct Menu : Flow {
    MemoryDesktop desktop;
    MemoryStartAtLogin start_at_login;
    MenuContext menu { desktop, flow, start_at_login };

    Menu() { desktop.windows = { "buddy-list", "chat-ann", "dialog-about" }; }
};

TEST(MenuEventTest, ItemsThatShowTheBuddyListDoSoBeforeTellingThePage)
{
    struct Row {
        char const* id;
        std::vector<MenuAction::Action> emitted;
    };
    for (Row row : {
             Row { "open", {} },
             Row { "about", { MenuAction::Action::about } },
             Row { "preferences", { MenuAction::Action::preferences } },
         }) {
        SCOPED_TRACE(row.id);
        Menu m;
        on_menu_event(m.menu, row.id);
        EXPECT_EQ(m.desktop.log, (std::vector<std::string> { "unminimize buddy-list", "show buddy-list", "focus buddy-list" }));
        EXPECT_EQ(m.emitted, row.emitted);
        EXPECT_FALSE(m.quitting.load());
    }
}

TEST(MenuEventTest, ShowingTheBuddyListCreatesNoWindowAndAFailedEmitIsIgnored)
{
    Menu m;
    m.desktop.windows = { "chat-ann" };
    m.emit_fails = true;
    on_menu_event(m.menu, "about");
    EXPECT_TRUE(m.desktop.log.empty());
    EXPECT_EQ(m.desktop.windows, (std::set<std::string, std::less<>> { "chat-ann" }));
    EXPECT_TRUE(m.exits.empty()) << "only the quit flow exits on a failed emit";
}

TEST(MenuEventTest, QuitStartsTheFlowOnce)
{
    Menu m;
    on_menu_event(m.menu, "quit");
    on_menu_event(m.menu, "quit");
    EXPECT_EQ(m.emitted, (std::vector { MenuAction::Action::quit }));
    m.run_watchdogs();
    EXPECT_EQ(m.exits, (std::vector { 0 }));
}

TEST(MenuEventTest, CloseWindowClosesTheFocusedWindowOnly)
{
    struct Row {
        char const* name;
        std::set<std::string, std::less<>> focused;
        std::vector<std::string> log;
    };
    for (Row const& row : {
             Row { "a conversation", { "chat-ann" }, { "close chat-ann" } },
             Row { "the buddy list", { "buddy-list" }, { "close buddy-list" } },
             Row { "nothing focused", {}, {} },
         }) {
        SCOPED_TRACE(row.name);
        Menu m;
        m.desktop.focused = row.focused;
        on_menu_event(m.menu, "close-window");
        EXPECT_EQ(m.desktop.log, row.log);
    }
}

TEST(MenuEventTest, StartAtLoginTurnsTheRealStateOverAndTheMarkFollowsIt)
{
    struct Row {
        char const* name;
        bool enabled;
        bool failing;
        bool enabled_after;
        bool checked_after;
    };
    for (Row row : {
             Row { "enabled is disabled", true, false, false, false },
             Row { "disabled is enabled", false, false, true, true },
             // The state cannot be read: enabling is tried, fails, and the mark says not enabled.
             Row { "unreadable stays off", false, true, false, false },
             Row { "unreadable and enabled shows off", true, true, true, false },
         }) {
        SCOPED_TRACE(row.name);
        Menu m;
        MemoryStartAtLogin start_at_login(row.enabled);
        MenuContext menu { m.desktop, m.flow, start_at_login };
        if (row.failing)
            start_at_login.fail_with("read-only");
        on_menu_event(menu, "start-at-login");
        EXPECT_EQ(start_at_login_checked(start_at_login), row.checked_after);
        start_at_login.fail_with(std::nullopt);
        EXPECT_EQ(*start_at_login.is_enabled(), row.enabled_after);
    }
}

TEST(MenuEventTest, EveryCustomItemOfTheApplicationMenuIsOneTheHandlerActsOn)
{
    std::vector<std::string> ids;
    for (auto const& submenu : build_app_menu()) {
        for (auto const& item : submenu.items) {
            if (item.kind != MenuItem::Kind::custom)
                continue;
            ids.push_back(item.id);
            SCOPED_TRACE(item.id);
            Menu m;
            m.desktop.focused = { "chat-ann" };
            on_menu_event(m.menu, item.id);
            EXPECT_TRUE(!m.desktop.log.empty() || !m.emitted.empty()) << "the item does something";
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string> { "about", "preferences", "quit", "close-window", "open" }));
}

TEST(MenuEventTest, OtherIdsDoNothing)
{
    for (char const* id : { "", "Open", "open ", "hide", "close" }) {
        SCOPED_TRACE(id);
        Menu m;
        m.desktop.focused = { "buddy-list" };
        on_menu_event(m.menu, id);
        EXPECT_TRUE(m.desktop.log.empty());
        EXPECT_TRUE(m.emitted.empty());
        EXPECT_FALSE(m.quitting.load());
    }
}

} // namespace
