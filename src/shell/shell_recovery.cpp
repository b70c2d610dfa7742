// The shell's side of the page-process recovery: the watch on each page's process, and the windows
// and timers `PageRecovery` works through.
#include "shell/shell.h"

#include "shell/call_window.h"

#include <QMessageBox>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>

void Shell::wire_page(ShellWindow& window)
{
    window.page()->set_dialog_title(QString::fromStdString(m_context.product_name));
    connect(window.page(), &QWebEnginePage::renderProcessTerminated, this, [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
        // A process the engine ends on purpose ends normally: one a page given anew had come up in
        // without its bridge, left when the window took yet another page, which the engine still
        // reports to the window's page. That page lives on; counting it as a death would make two
        // deaths three.
        if (status == QWebEnginePage::NormalTerminationStatus)
            return;
        m_recovery.page_process_died();
    });
}

PageRecovery::Seams Shell::recovery_seams()
{
    return {
        .leading = [this] {
            std::vector<std::string> labels;
            for (WindowDefinition const& definition : m_context.windows) {
                if (find_window(definition.label))
                    labels.push_back(definition.label);
            }
            return labels;
        },
        .others = [this] {
            std::vector<std::string> labels;
            for (auto const& [label, window] : m_windows) {
                if (std::ranges::none_of(m_context.windows, [&label](WindowDefinition const& definition) { return definition.label == label; }))
                    labels.push_back(label);
            }
            return labels;
        },
        .renew = [this](std::string const& label, std::function<void(bool)> loaded) { return renew_page(label, std::move(loaded)); },
        .closes_instead = [](std::string const& label) { return label == call_window_label; },
        .close = [this](std::string const& label) {
            if (ShellWindow* window = find_window(label))
                window->destroy_window();
        },
        .after = [this](std::chrono::milliseconds delay, std::function<void()> task) { QTimer::singleShot(delay, this, std::move(task)); },
        .died = [this] {
            if (m_page_process_death_hook)
                m_page_process_death_hook();
        },
        .give_up = [this] {
            if (m_page_process_failed)
                return;
            m_page_process_failed = show_page_process_failed(QString::fromStdString(m_context.product_name), window_theme() == "dark",
                m_page_process_choices, [this] { request_exit(std::nullopt); });
        },
    };
}

bool Shell::renew_page(std::string const& label, std::function<void(bool)> loaded)
{
    ShellWindow* window = find_window(label);
    if (!window)
        return false;
    window->renew_page();
    wire_page(*window);
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(window->page(), &QWebEnginePage::loadFinished, this, [once, target = QPointer(window), loaded = std::move(loaded)] {
        disconnect(*once);
        if (!target)
            return;
        target->page()->runJavaScript(QStringLiteral("typeof window.__vorn"), QWebEngineScript::MainWorld, [target, loaded, page = QPointer(target->page())](QVariant const& kind) {
            if (target && page == target->page())
                loaded(kind.toString() == QStringLiteral("object"));
        });
    });
    return true;
}
