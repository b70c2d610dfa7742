// The desktop portal's settings for the end-to-end checks: owns org.freedesktop.portal.Desktop on the
// session bus with the colour scheme given as the first argument (a number; none gives no setting),
// and sets it anew from each line "color-scheme N" on its input, signalling the change. It writes
// "ready" once it owns its name and "set N" after each change.
#include "fake_portal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

QString const appearance = QStringLiteral("org.freedesktop.appearance");
QString const color_scheme = QStringLiteral("color-scheme");

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakePortal portal;
    QStringList const arguments = app.arguments();
    bool number = false;
    uint initial = arguments.value(1).toUInt(&number);
    if (number)
        portal.set(appearance, color_scheme, QVariant::fromValue(initial));
    if (!portal.start(QDBusConnection::sessionBus()))
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            app.quit(); // the check has gone
            return;
        }
        std::string const prefix = "color-scheme ";
        if (!line.starts_with(prefix)) {
            say("unknown " + line);
            return;
        }
        uint value = QString::fromStdString(line.substr(prefix.size())).toUInt(&number);
        if (!number) {
            say("unknown " + line);
            return;
        }
        portal.set(appearance, color_scheme, QVariant::fromValue(value));
        say("set " + std::to_string(value));
    });
    say("ready");
    return app.exec();
}
