#include "shell/start_checks.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char program_name[] = "vorn-messenger";

// Where the X server runs: an empty platform means Qt's default, which is X unless the session is
// a Wayland one the platform plugin may pick itself.
bool uses_x11(QString const& platform, bool wayland_session)
{
    if (platform.isEmpty())
        return !wayland_session;
    return platform == QStringLiteral("xcb") || platform.startsWith(QStringLiteral("xcb:"));
}

bool display_opens(QByteArray const& display)
{
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    bool const opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

// The engine's sandbox refuses to run for root; a run that turned it off (a test, `make run` in a
// container) said so with one of these.
bool sandbox_turned_off()
{
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(u' ', Qt::SkipEmptyParts).contains(QStringLiteral("--no-sandbox"));
}

QtMessageHandler earlier_handler = nullptr;

void start_message_handler(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (type != QtFatalMsg) {
        if (earlier_handler)
            earlier_handler(type, context, message);
        return;
    }
    // Qt's own ending is an abort (a core dump) after a message that does not name the program.
    std::fprintf(stderr, "%s: cannot start: %s\n", program_name, message.trimmed().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

std::optional<std::string> start_problem()
{
    if (geteuid() == 0 && !sandbox_turned_off())
        return std::string(program_name) + ": does not start as root: the web engine's sandbox, which keeps the pages apart "
                                           "from the rest of the system, does not run for root. Start it as a normal user.";
    QString const platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    bool const wayland_session = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!uses_x11(platform, wayland_session))
        return std::nullopt;
    QByteArray const display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return std::string(program_name) + ": cannot start: no display to open its windows on (DISPLAY is not set). "
                                           "Start it from the desktop, or set DISPLAY.";
    if (!display_opens(display))
        return std::string(program_name) + ": cannot start: the display " + display.toStdString()
            + " cannot be opened (is its X server running, and may this user use it?)";
    return std::nullopt;
}

void begin_start_messages()
{
    // Rules given by the API come before QT_LOGGING_RULES and the configuration files, which still
    // turn the dump back on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    earlier_handler = qInstallMessageHandler(start_message_handler);
}

void end_start_messages()
{
    qInstallMessageHandler(earlier_handler);
}
