// A status-notifier watcher for the test session: it takes the watcher's name on the session bus,
// says a host is there (so the program shows its tray icon), and prints each item that registers,
// one line per item as "<bus name> <object path>".

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <cstdio>

class Watcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    QStringList items() const { return m_items; }

public slots:
    void RegisterStatusNotifierItem(QString const& service)
    {
        // An item names its object path, or its bus name (the path is then the usual one).
        QString name = service.startsWith('/') ? message().service() : service;
        QString path = service.startsWith('/') ? service : QStringLiteral("/StatusNotifierItem");
        m_items << name + path;
        std::printf("%s %s\n", qPrintable(name), qPrintable(path));
        std::fflush(stdout);
    }
    void RegisterStatusNotifierHost(QString const&) { }

private:
    QStringList m_items;
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Watcher watcher;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "cannot take the watcher's name on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "sni_watcher.moc"
