// A menu registrar for the test session: it takes the registrar's name on the session bus, and for
// each window that registers it reads the menu the program serves, as a desktop's global menu does.
// It prints "ready", then one line per call: "register <window id> <bus name> <object path> <layout>"
// with the layout as JSON ([{id, label, type, shortcut, children}]), or "unregister <window id>".

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPair>

#include <cstdio>

// One node of a dbusmenu layout as it travels on D-Bus: an int id, a string-to-variant property
// map, and an array of children, each child a variant that holds another such node.
struct Layout {
    int id = 0;
    QVariantMap properties;
    QList<Layout> children;
};
// Lets Layout ride inside a QVariant, which qdbus_cast and the registration in main rely on.
Q_DECLARE_METATYPE(Layout)

QDBusArgument& operator<<(QDBusArgument& argument, Layout const& item)
{
    // Only the id, the properties and an empty child array are written, so children never go out.
    // This direction exists so that qDBusRegisterMetaType, which needs both operators, can derive
    // the type's signature.
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument const& operator>>(QDBusArgument const& argument, Layout& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Each child arrives wrapped in a variant; qdbus_cast unwraps it through this same operator,
    // so the tree is read to whatever depth the program serves.
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.append(qdbus_cast<Layout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

// Keeps each item's id, plus label, type and children-display as strings where present. A
// shortcut, a list of key lists, becomes one "+"-joined string per combination, e.g.
// [["Control","Q"]] gives ["Control+Q"]. Leaves get no "children" key at all.
QJsonArray to_json(QList<Layout> const& items)
{
    QJsonArray out;
    for (auto const& item : items) {
        QJsonObject entry { { "id", item.id } };
        for (auto name : { "label", "type", "children-display" }) {
            if (item.properties.contains(name))
                entry.insert(name, item.properties.value(name).toString());
        }
        if (item.properties.contains("shortcut")) {
            QJsonArray keys;
            // Inside the property map the shortcut is still an undecoded QDBusArgument, so it is
            // cast explicitly; this needs QList<QStringList> registered in main.
            auto shortcut = qdbus_cast<QList<QStringList>>(item.properties.value("shortcut").value<QDBusArgument>());
            for (auto const& combination : shortcut)
                keys.append(combination.join('+'));
            entry.insert("shortcut", keys);
        }
        if (!item.children.isEmpty())
            entry.insert("children", to_json(item.children));
        out.append(entry);
    }
    return out;
}

class Registrar final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.AppMenu.Registrar")

public slots:
    // The menu's owner is taken from the calling message's sender, not from an argument. The
    // layout is then fetched from that sender at once, from item 0 with depth -1 and no property
    // filter.
    void RegisterWindow(uint window_id, QDBusObjectPath const& menu_path)
    {
        QString service = message().service();
        m_windows[window_id] = { service, menu_path.path() };
        QDBusMessage call = QDBusMessage::createMethodCall(service, menu_path.path(), "com.canonical.dbusmenu", "GetLayout");
        call << 0 << -1 << QStringList();
        // A blocking call: the register line is printed only after the program answers or the call
        // fails.
        QDBusMessage answer = connection().call(call);
        QString layout = "null";
        // A good reply has two arguments, the second the root node. Only the root's children are
        // printed. Any other answer prints {"error": message} in place of the layout.
        if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 2) {
            auto root = qdbus_cast<Layout>(answer.arguments().at(1).value<QDBusArgument>());
            layout = QString::fromUtf8(QJsonDocument(to_json(root.children)).toJson(QJsonDocument::Compact));
        } else {
            layout = QString::fromUtf8(QJsonDocument(QJsonObject { { "error", answer.errorMessage() } }).toJson(QJsonDocument::Compact));
        }
        std::printf("register %u %s %s %s\n", window_id, qPrintable(service), qPrintable(menu_path.path()), qPrintable(layout));
        std::fflush(stdout);
    }

    void UnregisterWindow(uint window_id)
    {
        m_windows.remove(window_id);
        std::printf("unregister %u\n", window_id);
        std::fflush(stdout);
    }

    // An unknown window gets the default pair: an empty bus name and the path "/", since an object
    // path cannot be empty.
    QString GetMenuForWindow(uint window_id, QDBusObjectPath& menu_path)
    {
        auto found = m_windows.value(window_id);
        menu_path = QDBusObjectPath(found.second.isEmpty() ? "/" : found.second);
        return found.first;
    }

private:
    // Window id to (bus name, object path); registering the same id again replaces the earlier
    // entry.
    QMap<uint, QPair<QString, QString>> m_windows;
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Both types are registered before the event loop starts: Layout to read GetLayout replies,
    // QList<QStringList> to read shortcut properties.
    qDBusRegisterMetaType<Layout>();
    qDBusRegisterMetaType<QList<QStringList>>();
    Registrar registrar;
    auto bus = QDBusConnection::sessionBus();
    // The object is exported before the name is taken, so it is already there when a program sees
    // the name appear.
    if (!bus.registerObject("/com/canonical/AppMenu/Registrar", &registrar, QDBusConnection::ExportAllSlots)
        || !bus.registerService("com.canonical.AppMenu.Registrar")) {
        std::fprintf(stderr, "cannot take the registrar's name on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "menu_registrar.moc"
