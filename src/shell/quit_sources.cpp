#include "shell/quit_sources.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array quit_signals { SIGTERM, SIGINT, SIGHUP };

// The write end of the pipe the handler wakes the event loop through; -1 when none is installed.
volatile sig_atomic_t signal_write_end = -1;

extern "C" void on_quit_signal(int number)
{
    // Only async-signal-safe work here: one byte into the pipe, errno kept for the code we interrupted.
    int saved = errno;
    int fd = signal_write_end;
    if (fd >= 0) {
        char byte = static_cast<char>(number);
        [[maybe_unused]] auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

std::unique_ptr<QuitSources> QuitSources::install(std::function<void()> on_request)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    signal_write_end = ends[1];
    std::unique_ptr<QuitSources> sources(new QuitSources(ends[0], std::move(on_request)));
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : quit_signals)
        ::sigaction(number, &action, nullptr);
    return sources;
}

QuitSources::QuitSources(int read_end, std::function<void()> on_request)
    : m_read_end(read_end)
    , m_on_request(std::move(on_request))
{
    m_notifier = new QSocketNotifier(m_read_end, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSources::drain);

    // The session is ending: the cache is saved now, while the session manager still waits for us.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { m_on_request(); });
    }
    QCoreApplication::instance()->installEventFilter(this);
}

QuitSources::~QuitSources()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : quit_signals)
        ::sigaction(number, &action, nullptr);
    int write_end = signal_write_end;
    signal_write_end = -1;
    ::close(write_end);
    ::close(m_read_end);
}

void QuitSources::drain()
{
    char bytes[64];
    bool any = false;
    while (::read(m_read_end, bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        m_on_request();
}

bool QuitSources::eventFilter(QObject* watched, QEvent* event)
{
    // The platform's quit request (QCoreApplication::quit, the desktop's Quit) goes through the flow too.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        m_on_request();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
