#include "shell/shell.h"

#include "shell/app_scheme.h"
#include "shell/ui_thread.h"
#include "shell/window_state.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

constexpr char window_state_file[] = ".window-state.json";

QString dump_for_page(nlohmann::json const& value)
{
    // The service may hand us invalid UTF-8; it is replaced, never thrown on.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

Shell::Shell(AppContext context, std::filesystem::path data_folder)
    : m_context(std::move(context))
    , m_data_folder(std::move(data_folder))
    , m_dispatcher(m_context.permissions)
{
    m_profile = new QWebEngineProfile(QStringLiteral("vorn"), this);
    m_profile->setPersistentStoragePath(QString::fromStdString((m_data_folder / "webview").string()));
    m_profile->setCachePath(QString::fromStdString((m_data_folder / "webview-cache").string()));
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_app_scheme = new AppSchemeHandler(m_context, this);
    m_profile->installUrlSchemeHandler(app_origin::scheme, m_app_scheme);
    m_window_state = new WindowStateStore(m_data_folder / window_state_file, this);

    QImage icon(m_context.window_icon.data, 32, 32, QImage::Format_RGBA8888);
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.copy())));

    add_builtin_commands();
}

Shell::~Shell()
{
    flush_window_state();
}

void Shell::install_scheme(QByteArray const& scheme, QWebEngineUrlSchemeHandler* handler)
{
    handler->setParent(this);
    m_profile->installUrlSchemeHandler(scheme, handler);
}

ShellWindow* Shell::create_window(WindowDefinition const& definition)
{
    if (m_windows.contains(definition.label))
        return nullptr;
    auto* window = new ShellWindow(
        definition, m_profile,
        [this](ShellWindow& w, WindowEvent event) { return m_window_hook ? m_window_hook(w, event) : false; },
        [this](ShellWindow& w, QString const& message) { handle_request(w, message); });
    m_windows.emplace(definition.label, window);
    place(*window);
    track_geometry(*window);
    if (definition.visible) {
        window->show();
        if (definition.focus)
            window->focus_window();
    }
    return window;
}

void Shell::place(ShellWindow& window)
{
    auto const& definition = window.definition();
    // A fixed-size window (a dialog) takes the size it is opened with, never one saved earlier.
    if (auto saved = definition.resizable ? m_window_state->saved(definition.label) : std::nullopt) {
        window.resize_logical(saved->width(), saved->height());
        window.move(saved->topLeft());
        return;
    }
    if (definition.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
        }
    }
}

void Shell::track_geometry(ShellWindow& window)
{
    std::string label = window.label();
    connect(&window, &ShellWindow::window_event, this, [this, label, &window](WindowEvent event) {
        switch (event) {
        case WindowEvent::moved:
        case WindowEvent::resized:
            // Only a normal window's geometry is kept: not a maximised, minimised or full-screen one.
            if (window.isVisible() && !(window.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
                m_window_state->remember(label, window.geometry());
            break;
        case WindowEvent::destroyed:
            m_windows.erase(label);
            break;
        default:
            break;
        }
    });
}

ShellWindow* Shell::find_window(std::string_view label) const
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second;
}

std::vector<std::string> Shell::window_labels() const
{
    std::vector<std::string> labels;
    for (auto const& [label, _] : m_windows)
        labels.push_back(label);
    return labels;
}

void Shell::emit_event(std::string name, nlohmann::json payload, std::optional<std::string> target)
{
    QString message = dump_for_page(nlohmann::json { { "event", std::move(name) }, { "payload", std::move(payload) } });
    post_to_ui([this, message, target = std::move(target)] {
        for (auto const& [label, window] : m_windows) {
            if (!target || *target == label)
                window->deliver(message);
        }
    });
}

void Shell::flush_window_state()
{
    m_window_state->flush();
}

void Shell::handle_request(ShellWindow& window, QString const& message)
{
    auto request = nlohmann::json::parse(message.toStdString(), nullptr, false);
    if (!request.is_object() || !request.contains("id") || !request["id"].is_number_integer())
        return; // not one of our requests: there is no promise to answer
    auto id = request["id"].get<std::int64_t>();
    std::string label = window.label();
    Reply reply([this, label, id](bool ok, nlohmann::json value) {
        QString answer = dump_for_page(nlohmann::json { { "id", id }, { "ok", ok }, { "value", std::move(value) } });
        post_to_ui([this, label, answer] {
            if (ShellWindow* target = find_window(label))
                target->deliver(answer);
        });
    });
    auto command = request.find("cmd");
    if (command == request.end() || !command->is_string())
        return reply.reject("invalid request: no command name");
    Caller caller { label, window.shows_own_content() };
    static nlohmann::json const no_arguments = nlohmann::json::object();
    auto args = request.find("args");
    m_dispatcher.dispatch(caller, command->get<std::string>(), args == request.end() ? no_arguments : *args, std::move(reply));
}
