#include "shell/desktop_qt.h"

#include "platform/badge.h"
#include "shell/shell.h"
#include "shell/ui_thread.h"

#include <QApplication>
#include <QThread>
#include <QWindow>

#include <cstdlib>

namespace {

// How long an informational attention request lasts: the urgency hint is raised, then taken back.
constexpr int informational_attention_ms = 1500;

bool on_main_thread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs `action` with the window `label` on the main thread, now when already there.
void with_window(Shell& shell, std::string_view label, std::function<void(ShellWindow&)> action)
{
    auto run = [&shell, label = std::string(label), action = std::move(action)] {
        if (ShellWindow* window = shell.find_window(label))
            action(*window);
    };
    if (on_main_thread())
        run();
    else
        post_to_ui(std::move(run));
}

} // namespace

ShellWindow const* QtDesktop::window_here(std::string_view label) const
{
    return on_main_thread() ? m_shell.find_window(label) : nullptr;
}

QtDesktop::QtDesktop(Shell& shell, Badge& badge)
    : m_shell(shell)
    , m_badge(badge)
{
}

bool QtDesktop::has_window(std::string_view label) const
{
    return window_here(label) != nullptr;
}

std::vector<std::string> QtDesktop::window_labels() const
{
    return on_main_thread() ? m_shell.window_labels() : std::vector<std::string> {};
}

bool QtDesktop::is_focused(std::string_view label) const
{
    ShellWindow const* window = window_here(label);
    return window && window->isActiveWindow();
}

bool QtDesktop::is_visible(std::string_view label) const
{
    ShellWindow const* window = window_here(label);
    return window && window->isVisible() && !window->isMinimized();
}

std::optional<WindowPosition> QtDesktop::outer_position(std::string_view label) const
{
    ShellWindow const* window = window_here(label);
    if (!window)
        return std::nullopt;
    QPoint corner = window->frameGeometry().topLeft() * window->devicePixelRatioF();
    return WindowPosition { corner.x(), corner.y() };
}

std::optional<double> QtDesktop::scale_factor(std::string_view label) const
{
    ShellWindow const* window = window_here(label);
    if (!window)
        return std::nullopt;
    return window->devicePixelRatioF();
}

void QtDesktop::set_outer_position(std::string_view label, WindowPosition position)
{
    with_window(m_shell, label, [position](ShellWindow& window) {
        qreal scale = window.devicePixelRatioF();
        window.move(QPoint(qRound(position.x / scale), qRound(position.y / scale)));
    });
}

void QtDesktop::unminimize(std::string_view label)
{
    // Restored without Qt::WindowActive: un-minimising is not giving the focus.
    with_window(m_shell, label, [](ShellWindow& window) {
        if (window.isMinimized())
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    });
}

void QtDesktop::show(std::string_view label)
{
    // Showing a window is not giving it the focus: a surfaced conversation must not take the keyboard.
    with_window(m_shell, label, [](ShellWindow& window) { window.show_window_unfocused(); });
}

void QtDesktop::focus(std::string_view label)
{
    with_window(m_shell, label, [](ShellWindow& window) { window.focus_window(); });
}

void QtDesktop::close(std::string_view label)
{
    with_window(m_shell, label, [](ShellWindow& window) { window.close_window(); });
}

void QtDesktop::set_always_on_top(std::string_view label, bool on_top)
{
    with_window(m_shell, label, [on_top](ShellWindow& window) {
        // Changed on the native window so that the widget is not hidden and mapped again on X11.
        if (QWindow* handle = window.windowHandle())
            handle->setFlag(Qt::WindowStaysOnTopHint, on_top);
        if (on_top)
            window.raise();
    });
}

void QtDesktop::request_attention(std::string_view label, Attention attention)
{
    with_window(m_shell, label, [attention](ShellWindow& window) {
        QApplication::alert(&window, attention == Attention::informational ? informational_attention_ms : 0);
    });
}

void QtDesktop::set_badge_count(std::string_view label, std::optional<std::uint32_t> count)
{
    with_window(m_shell, label, [this, count](ShellWindow&) { m_badge.set_count(count); });
}

void QtDesktop::exit(int code)
{
    // When the event loop cannot be reached the process ends at once with the code.
    auto shell = &m_shell;
    if (on_main_thread())
        shell->request_exit(code);
    else if (!post_to_ui([shell, code] { shell->request_exit(code); }))
        std::_Exit(code);
}

void QtDesktop::restart()
{
    exit(limits::restart_code);
}

void QtDesktop::lead_ready()
{
    m_shell.lead_ready();
}
