#include "shell/shell.h"

#include "shell/app_scheme.h"
#include "shell/downloads.h"
#include "shell/request.h"
#include "shell/ui_thread.h"
#include "shell/window_state.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char window_state_file[] = ".window-state.json";

QString dump_for_page(nlohmann::json const& value)
{
    // The service may hand us invalid UTF-8; it is replaced, never thrown on.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A named profile writes its first files to the default place, under the standard application data
// location, as soon as it is made, before its paths can be set. That location is pointed into the
// data folder while the profile is made, so nothing of the web engine is kept anywhere else.
QWebEngineProfile* make_profile(std::filesystem::path const& data_folder, QObject* parent)
{
    QString organization = QCoreApplication::organizationName();
    QString application = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString::fromStdString(data_folder.filename().string()));
    QString made_in = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    auto* profile = new QWebEngineProfile(QStringLiteral("vorn"), parent);
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    if (std::filesystem::path(made_in.toStdString()) != data_folder)
        std::fprintf(stderr, "the web engine's profile was made in %s, outside the data folder\n", qPrintable(made_in));
    return profile;
}

} // namespace

Shell::Shell(AppContext context, std::filesystem::path data_folder)
    : m_context(std::move(context))
    , m_data_folder(std::move(data_folder))
    , m_dispatcher(m_context.permissions)
{
    m_profile = make_profile(m_data_folder, this);
    m_profile->setPersistentStoragePath(QString::fromStdString((m_data_folder / "webview").string()));
    m_profile->setCachePath(QString::fromStdString((m_data_folder / "webview-cache").string()));
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    handle_downloads(m_profile, [this](DownloadEnd const& end) {
        if (!m_download_hook)
            return;
        std::string label;
        for (auto const& [window_label, window] : m_windows) {
            if (end.page && static_cast<QWebEnginePage*>(window->page()) == end.page)
                label = window_label;
        }
        m_download_hook(label, end);
    });
    m_app_scheme = new AppSchemeHandler(m_context, m_held_answers, this);
    m_profile->installUrlSchemeHandler(app_origin::scheme, m_app_scheme);
    m_window_state = new WindowStateStore(m_data_folder / window_state_file, this);

    QImage icon(m_context.window_icon.data, 32, 32, QImage::Format_RGBA8888);
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.copy())));

    add_builtin_commands();
}

Shell::~Shell()
{
    flush_window_state();
    // The pages go first, then the profile and the scheme handlers (children, which QObject would
    // delete only after the context they read is gone): a page still loading must find its handler whole.
    auto windows = std::move(m_windows);
    m_windows.clear();
    for (auto& [label, window] : windows)
        delete window;
    delete m_profile;
    qDeleteAll(children());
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
        [this](ShellWindow& w, QString const& header, std::vector<std::string> texts) { receive_request(w, header, std::move(texts)); },
        &m_held_answers, look_of(window_theme()));
    wire_page(*window);
    m_windows.emplace(definition.label, window);
    m_recovery.window_opened(definition.label);
    place(*window);
    track_geometry(*window);
    if (m_window_setup)
        m_window_setup(*window);
    if (definition.visible) {
        // A window opened without the focus (a conversation a new line opens) must not take the
        // keyboard from the window the user is typing in.
        if (definition.focus) {
            window->show();
            window->focus_window();
        } else {
            window->show_window_unfocused();
        }
    }
    return window;
}

void Shell::place(ShellWindow& window)
{
    auto const& definition = window.definition();
    // Every window comes back where it was left; a fixed-size window (a dialog) keeps the size it is
    // opened with, never one saved earlier.
    if (auto saved = m_window_state->saved(definition.label)) {
        if (definition.resizable)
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

void Shell::request_exit(std::optional<int> code)
{
    if (m_exit_hook && m_exit_hook(code))
        return;
    QCoreApplication::exit(code.value_or(0));
}

bool Shell::emit_event(std::string name, nlohmann::json payload, std::optional<std::string> target)
{
    QString message = dump_for_page(nlohmann::json { { "event", std::move(name) }, { "payload", std::move(payload) } });
    return post_to_ui([this, message, target = std::move(target)] {
        for (auto const& [label, window] : m_windows) {
            if (!target || *target == label)
                window->deliver_event(message);
        }
    });
}

void Shell::follow_color_scheme(ColorSchemeWatch& watch)
{
    watch.on_change([this](ColorScheme scheme) { set_color_scheme(scheme); });
    set_color_scheme(watch.current());
}

namespace {

// The desktop's colour scheme as far as Qt 6.4 tells it without a stated one: a dark window
// background means a dark theme.
bool dark_palette(QPalette const& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

std::string Shell::window_theme() const
{
    if (m_color_scheme != ColorScheme::no_preference)
        return m_color_scheme == ColorScheme::prefer_dark ? "dark" : "light";
    return dark_palette(QGuiApplication::palette()) ? "dark" : "light";
}

WindowLook Shell::look_of(std::string theme) const
{
    QColor background;
    if (m_looks)
        background = (theme == "dark" ? m_looks->dark : m_looks->light).background;
    return { std::move(theme), background };
}

void Shell::set_theme_looks(ThemeLook light, ThemeLook dark)
{
    m_looks = ThemeLooks { std::move(light), std::move(dark) };
    follow_palette();
    for (auto const& [label, window] : m_windows)
        window->set_look(look_of(window_theme()));
}

// The native parts take the stated theme's palette where the desktop's own is of the other theme;
// otherwise (and without a stated scheme) they keep the desktop's, following its changes.
void Shell::follow_palette()
{
    if (!m_looks)
        return;
    if (m_own_palette) {
        // A palette without a colour of its own is the desktop's.
        QApplication::setPalette(QPalette());
        m_own_palette = false;
    }
    if (m_color_scheme == ColorScheme::no_preference)
        return;
    bool const dark = m_color_scheme == ColorScheme::prefer_dark;
    if (dark != dark_palette(QGuiApplication::palette())) {
        QApplication::setPalette(dark ? m_looks->dark.palette : m_looks->light.palette);
        m_own_palette = true;
    }
}

// When the windows' theme changes each window hears its new one. The event goes the way answers go,
// so a page hears it after any answer of the theme getter given before the change. Every window takes
// the new look at once, so a document started from now on starts in the new theme.
void Shell::set_color_scheme(ColorScheme scheme)
{
    std::string const before = window_theme();
    m_color_scheme = scheme;
    follow_palette();
    std::string const theme = window_theme();
    for (auto const& [label, window] : m_windows)
        window->set_look(look_of(theme));
    if (theme != before)
        emit_event(theme_changed_event, theme);
}

void Shell::flush_window_state()
{
    m_window_state->flush();
}

namespace {

std::string utf8_from(QString const& text)
{
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<char16_t const*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

// The one way an answer reaches a page: to the document that asked, in the window that asked. A window
// that has closed (even if another now has its label) or a document that has gone gets nothing.
Reply reply_to(QPointer<ShellWindow> window, std::string page, std::int64_t id)
{
    return Reply([window = std::move(window), page = std::move(page), id](bool ok, nlohmann::json value) {
        // Formed where the answer is made (a worker thread for spawned commands), not on the main thread.
        AnswerParts parts = answer_parts(id, page, ok, std::move(value));
        QString header = QString::fromUtf8(parts.header);
        // The string (up to a whole document) is moved, never copied, up to where the page takes it.
        AnswerText text = parts.text ? std::make_shared<std::string const>(std::move(*parts.text)) : nullptr;
        post_to_ui([window, page, header = std::move(header), text = std::move(text)] {
            if (window && window->page_token() == page)
                window->deliver_answer(header, text);
        });
    });
}

} // namespace

void Shell::receive_request(ShellWindow& window, QString const& header, std::vector<std::string> texts)
{
    auto request = read_request(utf8_from(header), std::move(texts));
    // Messages of one window arrive in order, so a request from another document means the one
    // before it is gone. A request that names no document is answered to the window's current one.
    auto page_of = [&window](std::string page) {
        if (page.empty())
            return window.page_token();
        window.note_page(page);
        return page;
    };
    if (!request) {
        RequestProblem& problem = request.error();
        if (!problem.id) {
            std::fprintf(stderr, "a request of the window %s has no id to answer: %s\n", window.label().c_str(), problem.text.c_str());
            return;
        }
        return reply_to(&window, page_of(std::move(problem.page)), *problem.id).reject(std::move(problem.text));
    }
    Caller caller { window.label(), window.shows_own_content() };
    m_dispatcher.dispatch(caller, request->command, std::move(request->args), reply_to(&window, page_of(std::move(request->page)), request->id));
}
