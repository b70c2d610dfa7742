// The global menu as a desktop reaches it over a private session bus: the menu protocol answered for
// the whole menu and for parts of it, clicks handed back once, and the registrar told of every window
// whether it was there first, came later or came back.

#include "shell/global_menu.h"

#include "event_loop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Ids in order: 0 the root, 1 "File", 2 "Open", 3 a separator, 4 "Quit_now", 5 "Edit", 6 "Copy".
MenuBarLayout const layout {
    { "File", { MenuItem::custom("open", "Open"), MenuItem::separator(), MenuItem::custom("quit", "Quit_now", "CmdOrCtrl+Q") } },
    { "Edit", { MenuItem::platform(StandardAction::copy) } },
};

// A second connection to the bus, as the desktop's side holds it.
QDBusConnection desktop_side(QString const& name)
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

QDBusMessage ask(QDBusConnection& desktop, QString const& method, QList<QVariant> arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
        QString::fromLatin1(GlobalMenu::object_path), QStringLiteral("com.canonical.dbusmenu"), method);
    call.setArguments(arguments);
    // The menu answers on this same thread, so the wait runs the event loop.
    return desktop.call(call, QDBus::BlockWithGui);
}

std::vector<int> ids_of(QList<DBusMenuLayout> const& items)
{
    std::vector<int> ids;
    for (auto const& item : items)
        ids.push_back(item.id);
    return ids;
}

struct Served {
    std::vector<std::string> chosen;
    GlobalMenu menu { layout, [this](MenuItem const& item) { chosen.push_back(item.kind == MenuItem::Kind::standard ? "standard" : item.id); },
        QDBusConnection::sessionBus(), nullptr };
};

TEST(GlobalMenuTest, AnswersTheMenuProtocolForTheWholeMenuAndForParts)
{
    test_application();
    Served served;
    ASSERT_TRUE(served.menu.served());
    QDBusConnection desktop = desktop_side(QStringLiteral("protocol"));

    QDBusMessage whole = ask(desktop, QStringLiteral("GetLayout"), { 0, -1, QStringList() });
    ASSERT_EQ(whole.type(), QDBusMessage::ReplyMessage) << whole.errorMessage().toStdString();
    auto root = qdbus_cast<DBusMenuLayout>(whole.arguments().at(1).value<QDBusArgument>());
    EXPECT_EQ(ids_of(root.children), (std::vector { 1, 5 }));
    EXPECT_EQ(ids_of(root.children.at(0).children), (std::vector { 2, 3, 4 }));
    auto const& quit = root.children.at(0).children.at(2).properties;
    EXPECT_EQ(quit.value("label").toString(), QStringLiteral("Quit__now")) << "a literal underscore, not a mnemonic";
    EXPECT_EQ(qdbus_cast<DBusMenuShortcut>(quit.value("shortcut").value<QDBusArgument>()), (DBusMenuShortcut { { "Control", "Q" } }));
    EXPECT_EQ(root.children.at(0).children.at(1).properties.value("type").toString(), QStringLiteral("separator"));
    EXPECT_EQ(root.children.at(1).properties.value("children-display").toString(), QStringLiteral("submenu"));

    // One level, labels only: the submenus without their items and without their other properties.
    QDBusMessage shallow = ask(desktop, QStringLiteral("GetLayout"), { 0, 1, QStringList { "label" } });
    auto top = qdbus_cast<DBusMenuLayout>(shallow.arguments().at(1).value<QDBusArgument>());
    ASSERT_EQ(top.children.size(), 2);
    EXPECT_TRUE(top.children.at(0).children.isEmpty());
    EXPECT_EQ(top.children.at(1).properties, (QVariantMap { { "label", "Edit" } }));

    QDBusMessage group = ask(desktop, QStringLiteral("GetGroupProperties"), { QVariant::fromValue(QList<int> { 6, 99 }), QStringList() });
    auto items = qdbus_cast<QList<DBusMenuItemProperties>>(group.arguments().at(0).value<QDBusArgument>());
    ASSERT_EQ(items.size(), 1) << "an id that is no item is left out";
    EXPECT_EQ(items.at(0).properties.value("label").toString(), QStringLiteral("Copy"));

    QDBusMessage label = ask(desktop, QStringLiteral("GetProperty"), { 2, QStringLiteral("label") });
    EXPECT_EQ(label.arguments().at(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Open"));

    for (auto const& [method, arguments] : std::vector<std::pair<QString, QList<QVariant>>> {
             { QStringLiteral("GetLayout"), { 99, -1, QStringList() } },
             { QStringLiteral("GetProperty"), { 99, QStringLiteral("label") } },
             { QStringLiteral("Event"), { 99, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u } },
         }) {
        SCOPED_TRACE(method.toStdString());
        EXPECT_EQ(ask(desktop, method, arguments).type(), QDBusMessage::ErrorMessage);
    }
    EXPECT_TRUE(served.chosen.empty());
}

TEST(GlobalMenuTest, HandsBackEachClickedItemOnceAndIgnoresTheRest)
{
    test_application();
    Served served;
    QDBusConnection desktop = desktop_side(QStringLiteral("clicks"));
    auto event = [](int id, char const* name) {
        return QVariant::fromValue(DBusMenuEvent { id, QString::fromLatin1(name), QDBusVariant(0), 0 });
    };

    ask(desktop, QStringLiteral("Event"), { 4, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    // Hovering, opening, a separator and a submenu choose nothing.
    ask(desktop, QStringLiteral("Event"), { 2, QStringLiteral("hovered"), QVariant::fromValue(QDBusVariant(0)), 0u });
    ask(desktop, QStringLiteral("Event"), { 3, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    ask(desktop, QStringLiteral("Event"), { 1, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    QDBusMessage group = ask(desktop, QStringLiteral("EventGroup"),
        { QVariant::fromValue(QList<DBusMenuEvent> { qvariant_cast<DBusMenuEvent>(event(6, "clicked")), qvariant_cast<DBusMenuEvent>(event(42, "clicked")),
            qvariant_cast<DBusMenuEvent>(event(2, "opened")) }) });
    EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().at(0)), (QList<int> { 42 }));
    QDBusMessage about_to_show = ask(desktop, QStringLiteral("AboutToShowGroup"), { QVariant::fromValue(QList<int> { 1, 77 }) });
    EXPECT_EQ(qdbus_cast<QList<int>>(about_to_show.arguments().at(1)), (QList<int> { 77 }));

    ASSERT_TRUE(wait_until([&] { return served.chosen.size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(served.chosen, (std::vector<std::string> { "quit", "standard" }));
}

// A registrar on a connection of its own; it records who registered which window with which menu.
class Registrar final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.AppMenu.Registrar")
public:
    std::vector<std::string> calls;

public slots:
    void RegisterWindow(uint window_id, QDBusObjectPath const& path)
    {
        bool ours = message().service() == QDBusConnection::sessionBus().baseService();
        calls.push_back("register " + std::to_string(window_id) + " " + path.path().toStdString() + (ours ? "" : " from elsewhere"));
    }
    void UnregisterWindow(uint window_id) { calls.push_back("unregister " + std::to_string(window_id)); }
};

struct RunningRegistrar {
    Registrar registrar;
    QDBusConnection bus;

    explicit RunningRegistrar(QString const& name)
        : bus(desktop_side(name))
    {
        bus.registerObject(QString::fromLatin1(GlobalMenu::registrar_path), &registrar, QDBusConnection::ExportAllSlots);
        EXPECT_TRUE(bus.registerService(QString::fromLatin1(GlobalMenu::registrar_service)));
    }
    ~RunningRegistrar()
    {
        bus.unregisterService(QString::fromLatin1(GlobalMenu::registrar_service));
        bus.unregisterObject(QString::fromLatin1(GlobalMenu::registrar_path));
        QDBusConnection::disconnectFromBus(bus.name());
    }
};

bool registrar_present()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(GlobalMenu::registrar_service)).value();
}

TEST(GlobalMenuTest, TellsARegistrarOfEveryWindowWhetherItWasThereFirstCameLaterOrCameBack)
{
    test_application();
    std::optional<RunningRegistrar> first(std::in_place, QStringLiteral("registrar-1"));
    ASSERT_TRUE(wait_until(registrar_present));
    Served served;
    served.menu.add_window(11);
    served.menu.add_window(11);
    ASSERT_TRUE(wait_until([&] { return !first->registrar.calls.empty(); }));
    served.menu.remove_window(11);
    ASSERT_TRUE(wait_until([&] { return first->registrar.calls.size() >= 2; }));
    EXPECT_EQ(first->registrar.calls, (std::vector<std::string> { "register 11 /AppMenu", "unregister 11" }));

    // Gone: windows added meanwhile are only remembered, and nothing is asked of anyone.
    first.reset();
    ASSERT_TRUE(wait_until([] { return !registrar_present(); }));
    served.menu.add_window(12);
    served.menu.add_window(13);
    served.menu.remove_window(13);

    // Back (a desktop shell that restarted): it learns every window there is now.
    RunningRegistrar again(QStringLiteral("registrar-2"));
    ASSERT_TRUE(wait_until([&] { return !again.registrar.calls.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(again.registrar.calls, (std::vector<std::string> { "register 12 /AppMenu" }));
}

} // namespace

#include "global_menu_test.moc"
