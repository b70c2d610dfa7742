// Every command of the resolved permission table, called from every kind of window label (and from
// labels that only look like one), through the shell's dispatcher.

#include "shell/context.h"
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

AppContext const& context()
{
    static AppContext const built = [] {
        auto result = generate_context(generated_context_data());
        if (!result) {
            ADD_FAILURE() << result.error();
            std::abort();
        }
        return std::move(*result);
    }();
    return built;
}

std::vector<std::string> window_commands(std::vector<std::string> names)
{
    for (auto& name : names)
        name = "plugin:window|" + name;
    return names;
}

// Which window kinds may call what, written out from the permission design rather than read from the
// configuration: every window reads state, uses the service and manages its own frame; only the buddy
// list leads; conversations and dialogs queue and shake; only the call window resizes or destroys itself;
// the chat history is exported from the buddy list's menubar and the Preferences dialog alone; the pages
// that ask the user something (Delete contact, Clear history) confirm, and the buddy list alone prompts.
// Commands the shell does not offer on the desktop are in no window's set: the mobile activity and
// scene names, the maximise toggle (no window frame maximises), the developer tools, the bundle type
// and the application-level plug-in listeners.
std::map<std::string, std::set<std::string>> expected_entitlements()
{
    std::set<std::string> const everyone { "buddy-list", "call", "chat", "dialog" };
    std::set<std::string> const leader { "buddy-list" };
    std::set<std::string> const talkers { "buddy-list", "chat", "dialog" };
    std::set<std::string> const chats_and_dialogs { "chat", "dialog" };
    std::set<std::string> const call { "call" };

    std::map<std::string, std::set<std::string>> table;
    auto grant = [&table](std::vector<std::string> const& commands, std::set<std::string> const& kinds) {
        for (auto const& command : commands)
            table[command] = kinds;
    };
    grant({ "account", "api", "cache_read", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten" }, everyone);
    grant(window_commands({ "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
              "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
              "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
              "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title", "close",
              "minimize", "set_focus", "start_dragging" }),
        everyone);
    grant({ "cache_clear", "cache_write", "cancel_sign_in", "check_service", "exit_app", "hold_quit", "cancel_quit", "lead_ready", "outbox_list", "outbox_release", "restart_app", "set_unread", "sign_in",
              "sign_out", "surface_chat", "plugin:app|identifier", "plugin:app|name", "plugin:app|supports_multiple_windows",
              "plugin:app|version", "plugin:app|shell_version", "plugin:webview|create_webview_window",
              "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size", "plugin:window|hide", "plugin:window|show", "plugin:window|unminimize" },
        leader);
    grant({ "idle_seconds", "notify", "open_link", "upload", "plugin:dialog|confirm" }, talkers);
    grant({ "plugin:dialog|prompt" }, leader);
    grant({ "export_history" }, { "buddy-list", "dialog" });
    grant({ "outbox_read", "outbox_write", "shake" }, chats_and_dialogs);
    grant({ "plugin:window|destroy", "plugin:window|set_size" }, call);
    return table;
}

struct Label {
    char const* label;
    char const* kind; // null: resembles a window kind but is none
};

Label const labels[] = {
    { "buddy-list", "buddy-list" },
    { "call", "call" },
    { "chat-x", "chat" },
    { "chat-", "chat" },
    { "dialog-about", "dialog" },
    { "chats", nullptr },
    { "Chat-x", nullptr },
    { "dialog", nullptr },
};

} // namespace

TEST(WindowPermissionTest, ResolvedTableHoldsExactlyTheDesignedCommands)
{
    std::set<std::string> in_table;
    for (auto const& command : context().permissions.commands())
        in_table.insert(command);
    std::set<std::string> designed;
    for (auto const& [command, _] : expected_entitlements())
        designed.insert(command);
    EXPECT_EQ(in_table, designed);
}

TEST(WindowPermissionTest, EveryLabelAgainstEveryCommand)
{
    auto const entitlements = expected_entitlements();
    Dispatcher dispatcher(context().permissions);
    std::string last_run;
    for (auto const& command : context().permissions.commands()) {
        dispatcher.add(command, [&last_run, command](Caller const&, nlohmann::json const&, Reply reply) {
            last_run = command;
            reply.resolve();
        });
    }

    for (auto const& row : labels) {
        for (auto const& command : context().permissions.commands()) {
            SCOPED_TRACE(std::string(row.label) + " calls " + command);
            auto found = entitlements.find(command);
            bool allowed = row.kind && found != entitlements.end() && found->second.contains(row.kind);
            last_run.clear();
            bool answered = false, ok = false;
            nlohmann::json value;
            dispatcher.dispatch({ row.label, true }, command, nlohmann::json::object(), Reply([&](bool o, nlohmann::json v) {
                answered = true;
                ok = o;
                value = std::move(v);
            }));
            ASSERT_TRUE(answered);
            EXPECT_EQ(ok, allowed);
            if (allowed) {
                EXPECT_EQ(last_run, command);
            } else {
                EXPECT_EQ(last_run, "");
                EXPECT_EQ(value, "Command " + command + " not allowed by ACL");
            }
        }
    }
}

TEST(WindowPermissionTest, OtherContentAndUnlistedCommandsAreEntitledToNothing)
{
    Dispatcher dispatcher(context().permissions);
    std::vector<std::string> unlisted = { "plugin:window|set_title", "plugin:window|set_badge_count", "plugin:window|request_user_attention",
        "plugin:window|create", "plugin:app|exit", "plugin:updater|check", "plugin:notification|notify", "plugin:autostart|enable",
        "plugin:window-state|save_window_state", "plugin:tray|new", "plugin:menu|new", "plugin:path|resolve_directory",
        "plugin:webview|set_webview_zoom", "plugin:event|emit ", "Account", "sign_in ", "cache_rea",
        "plugin:window|activity_name", "plugin:window|scene_identifier", "plugin:window|internal_toggle_maximize",
        "plugin:webview|internal_toggle_devtools", "plugin:app|bundle_type", "plugin:app|register_listener",
        "plugin:app|remove_listener" };
    for (auto const& row : labels) {
        for (auto const& command : unlisted) {
            SCOPED_TRACE(std::string(row.label) + " calls " + command);
            nlohmann::json value;
            dispatcher.dispatch({ row.label, true }, command, nlohmann::json::object(), Reply([&](bool, nlohmann::json v) { value = v; }));
            EXPECT_EQ(value, "Command " + command + " not allowed by ACL");
        }
        for (auto const& command : context().permissions.commands()) {
            SCOPED_TRACE(std::string(row.label) + " from elsewhere calls " + command);
            nlohmann::json value;
            dispatcher.dispatch({ row.label, false }, command, nlohmann::json::object(), Reply([&](bool, nlohmann::json v) { value = v; }));
            EXPECT_EQ(value, "Command " + command + " not allowed by ACL");
        }
    }
}
