#pragma once

#include "shell/held_answers.h"
#include "shell/context.h"
#include "shell/dispatcher.h"
#include "shell/downloads.h"
#include "shell/page_process_failed.h"
#include "shell/page_recovery.h"
#include "shell/window.h"
#include "platform/color_scheme.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;
class WindowStateStore;
class AppSchemeHandler;
class QMessageBox;

// The event a window's page hears when the window's theme changes, with the new theme ("dark" or "light").
inline constexpr char theme_changed_event[] = "window-theme-changed";

// How a theme looks where the shell draws a window itself.
struct ThemeLook {
    // Behind each page until the page paints.
    QColor background;
    // Of the native parts (menus, the engine's dialogs) while the desktop's colour scheme states this
    // theme and the desktop's own palette is of the other one.
    QPalette palette;
};

// The application shell: windows by label, their web views on one persistent profile, the page
// bridge with its permission check, events to windows and window-state persistence.
// It knows nothing of the messenger.
class Shell final : public QObject {
public:
    // Needs the application object to exist; `data_folder` holds the web profile and the window state.
    Shell(AppContext context, std::filesystem::path data_folder);
    ~Shell() override;

    AppContext const& context() const { return m_context; }
    Dispatcher& dispatcher() { return m_dispatcher; }
    std::filesystem::path const& data_folder() const { return m_data_folder; }

    // Serves `scheme` (registered before the application object existed) with `handler`.
    void install_scheme(QByteArray const& scheme, QWebEngineUrlSchemeHandler* handler);

    // Sets the hook every window event passes through; answering true holds a close request back.
    void set_window_event_hook(ShellWindow::EventHook hook) { m_window_hook = std::move(hook); }

    // Sets what is done to every window the shell creates, after it is made and before it shows.
    void set_window_setup(std::function<void(ShellWindow&)> setup) { m_window_setup = std::move(setup); }

    // Sets the hook every request to end the event loop passes through (the code, none for a request
    // of the system); answering true holds the request back.
    void set_exit_hook(std::function<bool(std::optional<int>)> hook) { m_exit_hook = std::move(hook); }
    // Asks to end the event loop with `code` (0 when none); the exit hook may hold it back. Main thread.
    void request_exit(std::optional<int> code);
    // Sets what hears how each download a page started ended, with the label of that page's window
    // (empty when the window has gone).
    void set_download_hook(std::function<void(std::string const& label, DownloadEnd const& end)> hook) { m_download_hook = std::move(hook); }

    // Creates a window from its definition, restoring its saved size and position; null if the label is taken.
    ShellWindow* create_window(WindowDefinition const& definition);
    // The window with exactly this label, if it is open.
    ShellWindow* find_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;

    // Sends an event to every window, or to the one labelled `target`. Safe from any thread; answers
    // false when the event cannot be handed to the windows' thread.
    bool emit_event(std::string name, nlohmann::json payload, std::optional<std::string> target = std::nullopt);

    // Lets the windows' theme follow the desktop's colour scheme as `watch` hears it; the watch must
    // outlive the shell or be given another hook first.
    void follow_color_scheme(ColorSchemeWatch& watch);
    // The windows' theme, "dark" or "light": the desktop's colour scheme when it states one, else
    // what the application's palette tells.
    std::string window_theme() const;
    // Sets how each theme looks where the shell draws, for the windows open and those to come. Until
    // it is set, a page has the engine's white behind it and the native parts the desktop's palette.
    void set_theme_looks(ThemeLook light, ThemeLook dark);

    // Sets what the message shown when the page process keeps dying offers.
    void set_page_process_choices(PageProcessChoices choices) { m_page_process_choices = std::move(choices); }
    // Sets what hears of each death of the page process, as it is counted.
    void set_page_process_death_hook(std::function<void()> hook) { m_page_process_death_hook = std::move(hook); }
    // The leading window's page has taken the other windows' queues over (see `PageRecovery`). Main thread.
    void lead_ready() { m_recovery.lead_ready(); }

    // Writes the window state now (before the process ends).
    void flush_window_state();

    // Reads and dispatches one request of `window`'s page, as its bridge delivers it; the answer goes
    // to that window's page only, and only while the document that asked is still shown.
    void receive_request(ShellWindow& window, QString const& header, std::vector<std::string> texts);

private:
    void track_geometry(ShellWindow& window);
    void place(ShellWindow& window);
    void add_builtin_commands();
    void set_color_scheme(ColorScheme scheme);
    WindowLook look_of(std::string theme) const;
    void follow_palette();
    // What the shell sets up on each page of a window: its dialogs' title, the watch on its process.
    void wire_page(ShellWindow& window);
    // The recovery's seams over the windows and the event loop.
    PageRecovery::Seams recovery_seams();
    // Gives the window a new page at the address it showed; `loaded` hears whether it has its bridge.
    bool renew_page(std::string const& label, std::function<void(bool bridge)> loaded);

    AppContext m_context;
    std::filesystem::path m_data_folder;
    Dispatcher m_dispatcher;
    // Declared before the profile and windows are made, so it outlives every page that fetches from it.
    HeldAnswers m_held_answers;
    QWebEngineProfile* m_profile = nullptr;
    AppSchemeHandler* m_app_scheme = nullptr;
    WindowStateStore* m_window_state = nullptr;
    std::map<std::string, ShellWindow*, std::less<>> m_windows;
    ShellWindow::EventHook m_window_hook;
    std::function<bool(std::optional<int>)> m_exit_hook;
    std::function<void(ShellWindow&)> m_window_setup;
    std::function<void(std::string const&, DownloadEnd const&)> m_download_hook;
    ColorScheme m_color_scheme = ColorScheme::no_preference;
    struct ThemeLooks {
        ThemeLook light;
        ThemeLook dark;
    };
    std::optional<ThemeLooks> m_looks;
    // Whether the application's palette is one of the looks rather than the desktop's own.
    bool m_own_palette = false;
    // Every page runs in one process: when it dies, every window's page has gone with it.
    PageRecovery m_recovery { recovery_seams(), [] { return std::chrono::steady_clock::now(); } };
    PageProcessChoices m_page_process_choices;
    std::function<void()> m_page_process_death_hook;
    QPointer<QMessageBox> m_page_process_failed;
};
