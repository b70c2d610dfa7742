// A notification server for the end-to-end checks: owns the desktop's notification service on the
// session bus and writes each notification it is asked to show as one line, "summary<TAB>body".
// With --markup it says it reads the body as markup, as many desktops' servers do; without, it
// shows the body as it is.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    uint Notify(QString const&, uint, QString const&, QString const& summary, QString const& body, QStringList const&,
        QVariantMap const&, int)
    {
        std::printf("%s\t%s\n", summary.toUtf8().constData(), body.toUtf8().constData());
        std::fflush(stdout);
        return ++m_last;
    }
    QStringList GetCapabilities()
    {
        if (markup)
            return { QStringLiteral("body"), QStringLiteral("body-markup") };
        return { QStringLiteral("body") };
    }
    void CloseNotification(uint) { }
    QString GetServerInformation(QString& vendor, QString& version, QString& protocol_version)
    {
        vendor = QStringLiteral("vorn-tests");
        version = QStringLiteral("1");
        protocol_version = QStringLiteral("1.2");
        return QStringLiteral("vorn-e2e-notifications");
    }

public:
    bool markup = false;

private:
    uint m_last = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    NotificationServer server;
    server.markup = app.arguments().contains(QStringLiteral("--markup"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots))
        return 1;
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_server.moc"
