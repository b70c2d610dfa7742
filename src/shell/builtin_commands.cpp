// The shell's own commands: window operations and getters, events and application queries.
// Which window may call which is decided by the permission table before a handler runs.

#include "shell/shell.h"

#include "shell/app_scheme.h"
#include "shell/geometry_args.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWebEngineView>
#include <QWindow>

using json = nlohmann::json;

namespace {

// Events whose names start with this prefix form the cross-window bus. Any page may emit them, and
// each bus payload has the sender's label stamped into it before delivery.
constexpr char bus_prefix[] = "vorn://";
// The one window that may act on another window by naming it, and the only one that may emit
// "messenger-signal".
constexpr char leader_label[] = "buddy-list";

// Multiplies a logical size by the scale and truncates toward zero. At scale 1.5, a size of 401 by
// 300 becomes 601 by 450.
json size_json(QSize size, qreal scale)
{
    return { { "width", static_cast<int>(size.width() * scale) }, { "height", static_cast<int>(size.height() * scale) } };
}

// Scales a point the same way. At scale 1.5 an x of 3 gives 4, because 4.5 is truncated rather
// than rounded.
json position_json(QPoint point, qreal scale)
{
    return { { "x", static_cast<int>(point.x() * scale) }, { "y", static_cast<int>(point.y() * scale) } };
}

// A display as the pages see it, in physical pixels; null when there is none.
json monitor_json(QScreen const* screen)
{
    // A window's screen or screenAt can yield none, and the page then receives JSON null.
    if (!screen)
        return nullptr;
    // The full geometry and the available area are scaled by the same ratio, so a page can compare
    // the work area with the whole display.
    qreal scale = screen->devicePixelRatio();
    QRect area = screen->availableGeometry();
    return {
        { "name", screen->name().toStdString() },
        { "size", size_json(screen->geometry().size(), scale) },
        { "position", position_json(screen->geometry().topLeft(), scale) },
        { "workArea", { { "size", size_json(area.size(), scale) }, { "position", position_json(area.topLeft(), scale) } } },
        { "scaleFactor", scale },
    };
}

} // namespace

// Registers each built-in command on m_dispatcher under a "plugin:<group>|<name>" key. The helpers
// below share one target lookup, so every window-scoped command keeps the same rule about whose
// window it may touch.
void Shell::add_builtin_commands()
{
    // The window a command acts on: the caller's own, or (for the buddy list only) the one it names.
    auto target = [this](Caller const& caller, json const& args, Reply& reply) -> ShellWindow* {
        // The caller's own window is the default. A "label" argument overrides it, but only if it
        // is a string.
        std::string label = caller.label;
        if (auto named = args.find("label"); named != args.end()) {
            if (!named->is_string()) {
                reply.reject("invalid args `label`: expected a string");
                return nullptr;
            }
            label = named->get<std::string>();
        }
        // Any window may name itself. For example, "chat" naming "call" is rejected here, while
        // "buddy-list" naming "call" goes on to the lookup.
        if (label != caller.label && caller.label != leader_label) {
            reply.reject("a window may act on its own window only");
            return nullptr;
        }
        // Even the caller's own label can miss if its window is gone. The reply is rejected here,
        // so callers of target only test for null and never reject twice.
        ShellWindow* window = find_window(label);
        if (!window)
            reply.reject("window not found");
        return window;
    };

    // Each command registered this way runs the action on the target window and resolves with no
    // value. If the target fails, the reply is already rejected and the action never runs.
    auto window_action = [this, target](std::string name, std::function<void(ShellWindow&, json const&)> action) {
        m_dispatcher.add("plugin:window|" + name, [target, action](Caller const& caller, json const& args, Reply reply) {
            if (ShellWindow* window = target(caller, args, reply)) {
                action(*window, args);
                reply.resolve();
            }
        });
    };
    // Like window_action, but it takes the full command name so the webview group can reuse it,
    // and it resolves with the getter's JSON.
    auto window_getter_named = [this, target](std::string command, std::function<json(ShellWindow&)> getter) {
        m_dispatcher.add(std::move(command), [target, getter](Caller const& caller, json const& args, Reply reply) {
            if (ShellWindow* window = target(caller, args, reply))
                reply.resolve(getter(*window));
        });
    };
    // Puts the getter under the window group.
    auto window_getter = [window_getter_named](std::string name, std::function<json(ShellWindow&)> getter) {
        window_getter_named("plugin:window|" + name, std::move(getter));
    };

    // These eight commands read no argument besides the optional label.
    window_action("close", [](ShellWindow& w, json const&) { w.close_window(); });
    window_action("destroy", [](ShellWindow& w, json const&) { w.destroy_window(); });
    window_action("minimize", [](ShellWindow& w, json const&) { w.minimize_window(); });
    window_action("unminimize", [](ShellWindow& w, json const&) { w.unminimize_window(); });
    window_action("show", [](ShellWindow& w, json const&) { w.show_window(); });
    window_action("hide", [](ShellWindow& w, json const&) { w.hide_window(); });
    window_action("set_focus", [](ShellWindow& w, json const&) { w.focus_window(); });
    window_action("start_dragging", [](ShellWindow& w, json const&) { w.start_system_move(); });
    // The sizes are checked before the target lookup, so a bad width is reported even when the
    // label is also wrong.
    m_dispatcher.add("plugin:window|set_size", [target](Caller const& caller, json const& args, Reply reply) {
        // A missing key reaches window_extent as this null value. Unlike create_webview_window,
        // set_size gives an absent size no default.
        static json const absent;
        auto width = window_extent(args.value("width", absent), "width", 1);
        auto height = window_extent(args.value("height", absent), "height", 1);
        // When both sizes are bad, only the width's error is reported.
        if (!width || !height)
            return reply.reject(!width ? width.error() : height.error());
        if (ShellWindow* window = target(caller, args, reply)) {
            window->resize_logical(*width, *height);
            reply.resolve();
        }
    });

    window_getter("title", [](ShellWindow& w) { return json(w.windowTitle().toStdString()); });
    window_getter("is_visible", [](ShellWindow& w) { return json(w.isVisible()); });
    window_getter("is_minimized", [](ShellWindow& w) { return json(w.isMinimized()); });
    window_getter("is_maximized", [](ShellWindow& w) { return json(w.isMaximized()); });
    window_getter("is_fullscreen", [](ShellWindow& w) { return json(w.isFullScreen()); });
    window_getter("is_focused", [](ShellWindow& w) { return json(w.isActiveWindow()); });
    // A window counts as decorated whenever the frameless hint is not set.
    window_getter("is_decorated", [](ShellWindow& w) { return json(!(w.windowFlags() & Qt::FramelessWindowHint)); });
    // A window counts as resizable when its minimum and maximum sizes differ; a fixed size sets
    // both to the same value.
    window_getter("is_resizable", [](ShellWindow& w) { return json(w.minimumSize() != w.maximumSize()); });
    window_getter("is_always_on_top", [](ShellWindow& w) { return json(bool(w.windowFlags() & Qt::WindowStaysOnTopHint)); });
    // This is the window's logical-to-physical ratio, and the size and position getters below
    // scale by it.
    window_getter("scale_factor", [](ShellWindow& w) { return json(w.devicePixelRatioF()); });
    window_getter("inner_size", [](ShellWindow& w) { return size_json(w.size(), w.devicePixelRatioF()); });
    // frameGeometry includes the window manager's frame and geometry excludes it, which is what
    // separates outer from inner.
    window_getter("outer_size", [](ShellWindow& w) { return size_json(w.frameGeometry().size(), w.devicePixelRatioF()); });
    window_getter("inner_position", [](ShellWindow& w) { return position_json(w.geometry().topLeft(), w.devicePixelRatioF()); });
    window_getter("outer_position", [](ShellWindow& w) { return position_json(w.frameGeometry().topLeft(), w.devicePixelRatioF()); });
    window_getter("is_enabled", [](ShellWindow& w) { return json(w.isEnabled()); });
    window_getter("is_closable", [](ShellWindow& w) { return json(w.definition().closable); });
    // Maximizing needs a resizable window, so a definition with maximizable set but resizable
    // unset reports false.
    window_getter("is_maximizable", [](ShellWindow& w) { return json(w.definition().maximizable && w.definition().resizable); });
    window_getter("is_minimizable", [](ShellWindow& w) { return json(w.definition().minimizable); });
    // The theme belongs to the shell, not the window, so the target only serves the permission
    // check.
    window_getter("theme", [this](ShellWindow&) { return json(window_theme()); });
    window_getter("current_monitor", [](ShellWindow& w) { return monitor_json(w.screen()); });
    window_getter("primary_monitor", [](ShellWindow&) { return monitor_json(QGuiApplication::primaryScreen()); });
    window_getter("available_monitors", [](ShellWindow&) {
        json monitors = json::array();
        for (QScreen const* screen : QGuiApplication::screens())
            monitors.push_back(monitor_json(screen));
        return monitors;
    });
    // The global cursor position is scaled by the target window's ratio, not by the ratio of the
    // screen under the cursor.
    window_getter("cursor_position", [](ShellWindow& w) { return position_json(QCursor::pos(), w.devicePixelRatioF()); });
    // This reverses position_json: the physical point from the page is divided by the window's
    // scale and rounded. At scale 2, the point (3841, 10) looks up the screen at (1921, 5).
    m_dispatcher.add("plugin:window|monitor_from_point", [target](Caller const& caller, json const& args, Reply reply) {
        static json const absent;
        auto x = screen_coordinate(args.value("x", absent), "x");
        auto y = screen_coordinate(args.value("y", absent), "y");
        if (!x || !y)
            return reply.reject(!x ? x.error() : y.error());
        if (ShellWindow* window = target(caller, args, reply)) {
            qreal scale = window->devicePixelRatioF();
            // A point that falls on no screen resolves with null.
            reply.resolve(monitor_json(QGuiApplication::screenAt(QPoint(qRound(*x / scale), qRound(*y / scale)))));
        }
    });
    // This command takes no target, so any caller the permission table admits receives every
    // label.
    m_dispatcher.add("plugin:window|get_all_windows", [this](Caller const&, json const&, Reply reply) {
        reply.resolve(window_labels());
    });

    // One web view fills each window and carries its label.
    m_dispatcher.add("plugin:webview|get_all_webviews", [this](Caller const&, json const&, Reply reply) {
        // Each window holds exactly one web view, so a view's label and its window's label are
        // always the same.
        json views = json::array();
        for (auto const& label : window_labels())
            views.push_back({ { "label", label }, { "windowLabel", label } });
        reply.resolve(std::move(views));
    });
    // The view's size and its position inside its window, in physical pixels like the window
    // getters.
    window_getter_named("plugin:webview|webview_size", [](ShellWindow& w) { return size_json(w.view()->size(), w.devicePixelRatioF()); });
    window_getter_named("plugin:webview|webview_position", [](ShellWindow& w) { return position_json(w.view()->pos(), w.devicePixelRatioF()); });

    // The buddy list opens the other windows; each shows one of our own pages.
    m_dispatcher.add("plugin:webview|create_webview_window", [this](Caller const&, json const& args, Reply reply) {
        // The options may come nested under "options" or flat in args. When nested, both places
        // are read below.
        json const& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
        // The top level is read before the options, so a top-level "label" wins over one inside
        // options. A value that is not a string is skipped, not rejected.
        auto text = [&](char const* key) -> std::optional<std::string> {
            for (json const* source : { &args, &options }) {
                auto found = source->find(key);
                if (found != source->end() && found->is_string())
                    return found->get<std::string>();
            }
            return std::nullopt;
        };
        // A size the page left out (or sent as null) takes the default; any other value must be in range.
        std::optional<std::string> bad_number;
        // Sizes are read from options only. An invalid value records the first error and yields
        // the fallback, so all four sizes are read before a single rejection.
        auto extent = [&](char const* key, int least, int fallback) {
            auto found = options.find(key);
            if (found == options.end() || found->is_null())
                return fallback;
            auto number = window_extent(*found, key, least);
            if (!number && !bad_number)
                bad_number = number.error();
            return number.value_or(fallback);
        };
        // A value that is not a boolean quietly takes the fallback, unlike a bad size.
        auto flag = [&](char const* key, bool fallback) {
            auto found = options.find(key);
            return found != options.end() && found->is_boolean() ? found->get<bool>() : fallback;
        };
        auto label = text("label");
        if (!label || label->empty())
            return reply.reject("invalid args `label`: expected a window label");
        // A window opened without a url shows index.html.
        std::string url = text("url").value_or("index.html");
        // Only a page of our own origin: a relative path, or an address at the app origin.
        QUrl address(QString::fromStdString(url));
        // A relative path such as "chat.html" is resolved against the app origin, so it passes the
        // check below. An absolute address must already be at that origin.
        if (address.isRelative()) {
            address = app_origin::url(QString::fromStdString(url));
        }
        if (!app_origin::contains(address))
            return reply.reject("invalid args `url`: windows show the application's own pages only");
        WindowDefinition definition;
        definition.label = *label;
        // Only the path, query and fragment are stored; the scheme and host are dropped.
        definition.url = address.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
        definition.title = text("title").value_or("");
        definition.width = extent("width", 1, 400);
        definition.height = extent("height", 1, 500);
        definition.min_width = extent("minWidth", 0, 0);
        definition.min_height = extent("minHeight", 0, 0);
        // This check comes after all four extents, so the error reported is the first bad one in
        // the order width, height, minWidth, minHeight.
        if (bad_number)
            return reply.reject(*bad_number);
        // closable is never read from the page, so it keeps WindowDefinition's own default.
        definition.center = flag("center", true);
        definition.decorations = flag("decorations", false);
        definition.resizable = flag("resizable", true);
        definition.maximizable = flag("maximizable", true);
        definition.minimizable = flag("minimizable", true);
        definition.visible = flag("visible", true);
        definition.focus = flag("focus", true);
        definition.always_on_top = flag("alwaysOnTop", false);
        definition.skip_taskbar = flag("skipTaskbar", false);
        definition.drag_drop_enabled = flag("dragDropEnabled", false);
        // Any failure of create_window is reported as a duplicate label.
        if (!create_window(definition))
            return reply.reject("a window with the label " + *label + " already exists");
        reply.resolve();
    });

    // Pages may emit only the cross-window bus events (and the buddy list its relayed service signal):
    // the native events come from native code alone.
    auto page_may_emit = [](Caller const& caller, std::string const& name) {
        return name.starts_with(bus_prefix) || (name == "messenger-signal" && caller.label == leader_label);
    };
    // Builds the handler for both emit and emit_to; targeted decides whether a string "target" is
    // required.
    auto emit_handler = [this, page_may_emit](bool targeted) {
        return [this, page_may_emit, targeted](Caller const& caller, json const& args, Reply reply) {
            auto event = args.find("event");
            if (event == args.end() || !event->is_string())
                return reply.reject("invalid args `event`: expected a string");
            std::string name = event->get<std::string>();
            if (!page_may_emit(caller, name))
                return reply.reject("event " + name + " may not be emitted by a page");
            std::optional<std::string> to;
            if (targeted) {
                auto label = args.find("target");
                if (label == args.end() || !label->is_string())
                    return reply.reject("invalid args `target`: expected a string");
                to = label->get<std::string>();
            }
            auto found = args.find("payload");
            // A missing payload becomes null. Only bus events insist on an object.
            json payload = found == args.end() ? json(nullptr) : *found;
            // A bus envelope carries the label of the window that sent it, stamped here, so that a
            // receiver can act on who sent it; what the page wrote there itself does not count.
            if (name.starts_with(bus_prefix)) {
                if (!payload.is_object())
                    return reply.reject("invalid args `payload`: a bus message is an object");
                // This overwrites whatever label the page wrote. For example,
                // {"label":"call","x":1} sent by "chat" arrives as {"label":"chat","x":1}.
                payload["label"] = caller.label;
            }
            emit_event(name, std::move(payload), to);
            reply.resolve();
        };
    };
    m_dispatcher.add("plugin:event|emit", emit_handler(false));
    m_dispatcher.add("plugin:event|emit_to", emit_handler(true));
    // Events reach every window; the page's own bridge keeps its listeners.
    m_dispatcher.add("plugin:event|listen", [](Caller const&, json const&, Reply reply) { reply.resolve(); });
    m_dispatcher.add("plugin:event|unlisten", [](Caller const&, json const&, Reply reply) { reply.resolve(); });

    // A page's question to the user, over its own window. The page hears the answer when the user gives
    // it, and meanwhile every page (they share one page process) goes on: lines, calls and changes of
    // the desktop's theme still reach every window while a question is open.
    auto question = [this](Caller const& caller, json const& args, Reply& reply) -> std::optional<std::pair<ShellWindow*, QString>> {
        // Unlike target, a question always uses the caller's own window, even when the buddy list
        // sends it.
        auto message = args.find("message");
        if (message == args.end() || !message->is_string()) {
            reply.reject("invalid args `message`: expected a string");
            return std::nullopt;
        }
        ShellWindow* window = find_window(caller.label);
        if (!window) {
            reply.reject("window not found");
            return std::nullopt;
        }
        return std::pair { window, QString::fromStdString(message->get<std::string>()) };
    };
    // The words of the button that answers yes, when the page names them; none leaves it "OK".
    auto accept_label = [](json const& args, Reply& reply) -> std::optional<QString> {
        // A missing or null okLabel yields an empty QString, which is a success. nullopt means
        // only that the reply has already been rejected.
        auto label = args.find("okLabel");
        if (label == args.end() || label->is_null())
            return QString();
        if (!label->is_string()) {
            reply.reject("invalid args `okLabel`: expected a string");
            return std::nullopt;
        }
        return QString::fromStdString(label->get<std::string>());
    };
    m_dispatcher.add("plugin:dialog|confirm", [question, accept_label](Caller const& caller, json const& args, Reply reply) {
        auto asked = question(caller, args, reply);
        if (!asked)
            return;
        auto accept = accept_label(args, reply);
        if (!accept)
            return;
        // The reply moves into a shared pointer so the callback, which runs later when the user
        // answers, can resolve it after this handler has returned.
        auto answer = std::make_shared<Reply>(std::move(reply));
        asked->first->page()->confirm_later(asked->second, *accept, [answer](bool yes) { answer->resolve(yes); });
    });
    m_dispatcher.add("plugin:dialog|prompt", [question, accept_label](Caller const& caller, json const& args, Reply reply) {
        auto asked = question(caller, args, reply);
        if (!asked)
            return;
        auto accept = accept_label(args, reply);
        if (!accept)
            return;
        auto value = args.find("value");
        // A null value counts as absent. Any string, empty ones included, becomes the prefilled
        // text.
        if (value != args.end() && !value->is_string() && !value->is_null())
            return reply.reject("invalid args `value`: expected a string");
        QString const typed = value != args.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
        auto answer = std::make_shared<Reply>(std::move(reply));
        asked->first->page()->prompt_later(asked->second, typed, *accept, [answer](std::optional<QString> text) {
            // When prompt_later passes no text, the page gets null. Any text, even an empty
            // string, is resolved as a string.
            answer->resolve(text ? json(text->toStdString()) : json(nullptr));
        });
    });

    // These three values come from the configuration that generate_context read.
    m_dispatcher.add("plugin:app|name", [this](Caller const&, json const&, Reply reply) { reply.resolve(m_context.product_name); });
    m_dispatcher.add("plugin:app|version", [this](Caller const&, json const&, Reply reply) { reply.resolve(m_context.version_text); });
    m_dispatcher.add("plugin:app|identifier", [this](Caller const&, json const&, Reply reply) { reply.resolve(m_context.identifier); });
    // Reports the version of the Qt runtime in use.
    m_dispatcher.add("plugin:app|shell_version", [](Caller const&, json const&, Reply reply) { reply.resolve(qVersion()); });
    m_dispatcher.add("plugin:app|supports_multiple_windows", [](Caller const&, json const&, Reply reply) { reply.resolve(true); });
}
