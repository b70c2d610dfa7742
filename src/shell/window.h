#pragma once

#include "shell/context.h"
#include "shell/bridge.h"
#include "shell/page.h"

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QWebEngineView;
class QWebEngineProfile;
class BridgeEndpoint;
class HeldAnswers;

// What a window reports to the application.
enum class WindowEvent { close_requested, moved, resized, focused, destroyed };

// How the shell draws a window where its page does not: the theme each new document of the window
// is told at its start ("dark" or "light"; none when empty), and the colour behind the page until
// the page paints (the engine's own white when not valid).
struct WindowLook {
    std::string theme;
    QColor background;
};

// One top-level window with one web view, addressed by its label.
class ShellWindow final : public QWidget {
    Q_OBJECT
public:
    using EventHook = std::function<bool(ShellWindow&, WindowEvent)>; // true holds a close back

    using RequestHandler = std::function<void(ShellWindow&, QString const& header, std::vector<std::string> texts)>;

    // `held` keeps the large answers the page fetches from the app's origin (none if null); `look`
    // is the window's look from its first document on.
    ShellWindow(WindowDefinition definition, QWebEngineProfile* profile, EventHook hook, RequestHandler on_request, HeldAnswers* held = nullptr,
        WindowLook look = {});
    ~ShellWindow() override;

    std::string const& label() const { return m_definition.label; }
    WindowDefinition const& definition() const { return m_definition; }
    QWebEngineView* view() const { return m_view; }
    ShellPage* page() const { return m_page; }
    BridgeEndpoint* endpoint() const { return m_endpoint; }

    // True when the page shown is served from the application's own origin.
    bool shows_own_content() const;
    // The token of the document that sent the latest request: a request from another document
    // (the page was reloaded or went elsewhere) makes that one the window's page.
    std::string const& page_token() const { return m_page_token; }
    void note_page(std::string const& token) { m_page_token = token; }
    // Loads the window's page again, in a new page, at the address it showed, after its document went
    // with the page process: nothing the document asked for is answered to the new one. Whoever set
    // the page up sets the new one up again (see `page()`).
    void renew_page();
    // Sends one answer to the page: its JSON header and, for a string value, the string as UTF-8.
    void deliver_answer(QString const& header, AnswerText const& text);
    // Sends one event (as JSON text) to the page.
    void deliver_event(QString const& message);
    // The window's look from now on: the background at once, the theme for each document started
    // from now on (the document shown hears of a change as an event, see Shell).
    void set_look(WindowLook look);
    WindowLook const& look() const { return m_look; }

    // Window operations the shell and its commands use.
    void show_window();
    // Shows the window without giving it the focus, also on a window manager that focuses new windows.
    void show_window_unfocused();
    void hide_window();
    void minimize_window();
    void unminimize_window();
    void focus_window();
    void start_system_move();
    void set_always_on_top(bool on_top);
    void request_attention();
    void resize_logical(int width, int height);
    void close_window(); // honours the close hook, like the user's close button
    void destroy_window(); // closes without asking the hook

signals:
    void window_event(WindowEvent event);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void make_page(QWebEngineProfile* profile, RequestHandler on_request, HeldAnswers* held);
    void install_bridge_script();

    WindowDefinition m_definition;
    WindowLook m_look;
    QWebEngineView* m_view = nullptr;
    ShellPage* m_page = nullptr;
    BridgeEndpoint* m_endpoint = nullptr;
    EventHook m_hook;
    QWebEngineProfile* m_profile = nullptr;
    RequestHandler m_on_request;
    HeldAnswers* m_held = nullptr;
    std::string m_page_token;
    // The title the document shown came with, as it stood when it had loaded.
    QString m_document_title;
    bool m_loading = false;
    bool m_destroying = false;
};
