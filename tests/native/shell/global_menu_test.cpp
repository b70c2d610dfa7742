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
    // A connection opened under its own name is separate from the default session connection, so
    // calls from it go through the bus daemon as they would from another process. The name lets
    // one test hold several such connections.
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

QDBusMessage ask(QDBusConnection& desktop, QString const& method, QList<QVariant> arguments)
{
    // The call is addressed to this process's unique name on the default session connection, where
    // Served registers the menu.
    QDBusMessage call = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
        QString::fromLatin1(GlobalMenu::object_path), QStringLiteral("com.canonical.dbusmenu"), method);
    call.setArguments(arguments);
    // The menu answers on this same thread, so the wait runs the event loop.
    return desktop.call(call, QDBus::BlockWithGui);
}

// Collects the ids of a layout's direct children in order, so one comparison checks both order and
// membership.
std::vector<int> ids_of(QList<DBusMenuLayout> const& items)
{
    std::vector<int> ids;
    for (auto const& item : items)
        ids.push_back(item.id);
    return ids;
}

// Serves the menu on the default session bus. Its callback records each chosen item's id, or
// "standard" for a platform item, so the tests can compare the sequence of choices. Because chosen
// is declared first, it is built before the menu that writes to it and destroyed after it.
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

    // In the menu protocol, parent 0 with depth -1 asks for every level, and an empty property
    // list asks for every property. The reply is a revision followed by the layout, which is why
    // the layout is argument 1.
    QDBusMessage whole = ask(desktop, QStringLiteral("GetLayout"), { 0, -1, QStringList() });
    ASSERT_EQ(whole.type(), QDBusMessage::ReplyMessage) << whole.errorMessage().toStdString();
    auto root = qdbus_cast<DBusMenuLayout>(whole.arguments().at(1).value<QDBusArgument>());
    EXPECT_EQ(ids_of(root.children), (std::vector { 1, 5 }));
    EXPECT_EQ(ids_of(root.children.at(0).children), (std::vector { 2, 3, 4 }));
    auto const& quit = root.children.at(0).children.at(2).properties;
    // The protocol reads a single underscore as a mnemonic marker. The label's one underscore is
    // therefore doubled.
    EXPECT_EQ(quit.value("label").toString(), QStringLiteral("Quit__now")) << "a literal underscore, not a mnemonic";
    // "CmdOrCtrl+Q" is sent as one key combination, each key a separate string, with Control
    // standing for CmdOrCtrl.
    EXPECT_EQ(qdbus_cast<DBusMenuShortcut>(quit.value("shortcut").value<QDBusArgument>()), (DBusMenuShortcut { { "Control", "Q" } }));
    EXPECT_EQ(root.children.at(0).children.at(1).properties.value("type").toString(), QStringLiteral("separator"));
    // A submenu parent carries children-display "submenu", which is what makes a desktop show its
    // items as a submenu.
    EXPECT_EQ(root.children.at(1).properties.value("children-display").toString(), QStringLiteral("submenu"));

    // One level, labels only: the submenus without their items and without their other properties.
    QDBusMessage shallow = ask(desktop, QStringLiteral("GetLayout"), { 0, 1, QStringList { "label" } });
    // Depth 1 from the root returns the two top menus but not their items.
    auto top = qdbus_cast<DBusMenuLayout>(shallow.arguments().at(1).value<QDBusArgument>());
    ASSERT_EQ(top.children.size(), 2);
    EXPECT_TRUE(top.children.at(0).children.isEmpty());
    // Asking only for "label" filters the other properties out, so Edit's map holds the label
    // alone.
    EXPECT_EQ(top.children.at(1).properties, (QVariantMap { { "label", "Edit" } }));

    // The unknown id 99 is dropped from the group reply instead of failing the whole call.
    QDBusMessage group = ask(desktop, QStringLiteral("GetGroupProperties"), { QVariant::fromValue(QList<int> { 6, 99 }), QStringList() });
    auto items = qdbus_cast<QList<DBusMenuItemProperties>>(group.arguments().at(0).value<QDBusArgument>());
    ASSERT_EQ(items.size(), 1) << "an id that is no item is left out";
    EXPECT_EQ(items.at(0).properties.value("label").toString(), QStringLiteral("Copy"));

    QDBusMessage label = ask(desktop, QStringLiteral("GetProperty"), { 2, QStringLiteral("label") });
    EXPECT_EQ(label.arguments().at(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Open"));

    // An unknown id makes each of these calls an error. The Event call on id 99 therefore chooses
    // nothing, which the check on chosen below confirms.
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

// What a desktop gets back from a call that may wait only briefly: the error's name (a call left
// unanswered gives the bus's "NoReply"), a property's D-Bus type and value, the ids of a group's
// properties, or the reply's signature.
std::string answer_of(QDBusConnection& desktop, QString const& method, QList<QVariant> arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(),
        QString::fromLatin1(GlobalMenu::object_path), QStringLiteral("com.canonical.dbusmenu"), method);
    call.setArguments(arguments);
    // With a 2000 ms timeout, a call the menu never answers comes back quickly as the bus's
    // NoReply error instead of waiting out the default timeout.
    QDBusMessage reply = desktop.call(call, QDBus::BlockWithGui, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return reply.errorName().toStdString();
    // The GetGroupProperties reply becomes "ids" followed by each item's id. A duplicated request
    // shows as, for example, "ids 6 6".
    if (reply.signature() == QLatin1String("a(ia{sv})")) {
        std::string ids = "ids";
        for (auto const& item : qdbus_cast<QList<DBusMenuItemProperties>>(reply.arguments().at(0)))
            ids += " " + std::to_string(item.id);
        return ids;
    }
    // Any reply other than a single variant is reduced to its signature. An Event reply has an
    // empty signature and yields "reply ", while AboutToShow yields "reply b".
    if (reply.signature() != QLatin1String("v"))
        return "reply " + reply.signature().toStdString();
    QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
    // A shortcut's list of key lists has no plain Qt type, so it arrives still marshalled. It is
    // formatted from its signature and its combinations, as "aas [Control+Q;]", or "aas []" when
    // the item has none.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        auto argument = value.value<QDBusArgument>();
        std::string keys = argument.currentSignature().toStdString() + " [";
        for (auto const& combination : qdbus_cast<DBusMenuShortcut>(argument))
            keys += combination.join(QLatin1Char('+')).toStdString() + ";";
        return keys + "]";
    }
    // The D-Bus signature of the value's type is placed in front of it. Strings are quoted, so an
    // empty label reads as s "" and cannot be mistaken for a missing value.
    std::string type = QDBusMetaType::typeToSignature(value.metaType());
    if (value.metaType() == QMetaType::fromType<QString>())
        return type + " \"" + value.toString().toStdString() + "\"";
    return type + " " + value.toString().toStdString();
}

TEST(GlobalMenuTest, AnswersEveryCallAtOnceWithTheProtocolsDefaultOrInvalidArgs)
{
    test_application();
    Served served;
    QDBusConnection desktop = desktop_side(QStringLiteral("answers"));
    // Builds one event with no data and timestamp 0. Only the id and the event name differ between
    // rows.
    auto const clicked = [](int id, char const* name) { return DBusMenuEvent { id, QString::fromLatin1(name), QDBusVariant(0), 0 }; };
    auto const events = [](QList<DBusMenuEvent> list) { return QVariant::fromValue(list); };
    auto const ids = [](QList<int> list) { return QVariant::fromValue(list); };
    auto const no_data = QVariant::fromValue(QDBusVariant(0));
    // The protocol's rows expect this D-Bus error name when a property name is unknown or an id is
    // not an item.
    std::string const invalid = "org.freedesktop.DBus.Error.InvalidArgs";

    struct Row {
        QString method;
        QList<QVariant> arguments;
        std::string answer;
    };
    std::vector<Row> const rows {
        // Properties an item does not carry have the protocol's defaults.
        { "GetProperty", { 2, "visible" }, "b true" },
        { "GetProperty", { 2, "enabled" }, "b true" },
        { "GetProperty", { 2, "type" }, "s \"standard\"" },
        { "GetProperty", { 3, "type" }, "s \"separator\"" },
        { "GetProperty", { 3, "label" }, "s \"\"" },
        { "GetProperty", { 0, "label" }, "s \"\"" },
        { "GetProperty", { 2, "label" }, "s \"Open\"" },
        { "GetProperty", { 2, "toggle-type" }, "s \"\"" },
        { "GetProperty", { 2, "toggle-state" }, "i -1" },
        { "GetProperty", { 2, "icon-name" }, "s \"\"" },
        { "GetProperty", { 2, "icon-data" }, "ay " },
        { "GetProperty", { 2, "shortcut" }, "aas []" },
        { "GetProperty", { 4, "shortcut" }, "aas [Control+Q;]" },
        { "GetProperty", { 2, "children-display" }, "s \"\"" },
        { "GetProperty", { 1, "children-display" }, "s \"submenu\"" },
        { "GetProperty", { 2, "disposition" }, "s \"normal\"" },
        { "GetProperty", { 2, "accessible-desc" }, "s \"\"" },
        // A name the protocol does not know, or an id that is no item.
        { "GetProperty", { 2, "colour" }, invalid },
        { "GetProperty", { 2, "" }, invalid },
        { "GetProperty", { 99, "visible" }, invalid },
        { "GetProperty", { -1, "label" }, invalid },
        { "GetLayout", { 2, -1, QStringList { "visible", "nonsense", "label", "label" } }, "reply u(ia{sv}av)" },
        { "GetLayout", { 0, -7, QStringList { "" } }, "reply u(ia{sv}av)" },
        { "GetLayout", { 99, 0, QStringList() }, invalid },
        // No ids asks for every item.
        { "GetGroupProperties", { ids({}), QStringList() }, "ids 0 1 2 3 4 5 6" },
        { "GetGroupProperties", { ids({ 6, 6, 99 }), QStringList { "nonsense" } }, "ids 6 6" },
        { "GetGroupProperties", { ids({ 99 }), QStringList() }, "ids" },
        { "Event", { 2, "hovered", no_data, 0u }, "reply " },
        { "Event", { 2, "no-such-event", no_data, 0u }, "reply " },
        { "Event", { 99, "hovered", no_data, 0u }, invalid },
        { "Event", { -1, "opened", no_data, 0u }, invalid },
        { "EventGroup", { events({}) }, "reply ai" },
        { "EventGroup", { events({ clicked(99, "hovered"), clicked(98, "clicked") }) }, invalid },
        { "AboutToShow", { 1 }, "reply b" },
        { "AboutToShow", { 99 }, invalid },
        { "AboutToShowGroup", { ids({}) }, "reply aiai" },
        { "AboutToShowGroup", { ids({ 99, 98 }) }, invalid },
    };
    // The row index goes into the trace, because one method appears in many rows.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        Row const& row = rows[index];
        SCOPED_TRACE(row.method.toStdString() + ", row " + std::to_string(index));
        EXPECT_EQ(answer_of(desktop, row.method, row.arguments), row.answer);
    }
    // A choice the menu hands back through the event loop would only arrive here, so events are
    // processed before checking that none came.
    QCoreApplication::processEvents();
    EXPECT_TRUE(served.chosen.empty()) << "nothing above chooses an item";
}

TEST(GlobalMenuTest, HandsBackEachClickedItemOnceAndIgnoresTheRest)
{
    test_application();
    Served served;
    QDBusConnection desktop = desktop_side(QStringLiteral("clicks"));
    auto event = [](int id, char const* name) {
        return QVariant::fromValue(DBusMenuEvent { id, QString::fromLatin1(name), QDBusVariant(0), 0 });
    };

    // Id 4 is the item with id "quit", so clicking it must record "quit".
    ask(desktop, QStringLiteral("Event"), { 4, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    // Hovering, opening, a separator and a submenu choose nothing.
    ask(desktop, QStringLiteral("Event"), { 2, QStringLiteral("hovered"), QVariant::fromValue(QDBusVariant(0)), 0u });
    // A click on the separator (3) chooses nothing, and neither does a click on the File submenu
    // (1).
    ask(desktop, QStringLiteral("Event"), { 3, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    ask(desktop, QStringLiteral("Event"), { 1, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    // Only the click on Copy (6) chooses anything. Id 42 is no item, and "opened" is not a click.
    QDBusMessage group = ask(desktop, QStringLiteral("EventGroup"),
        { QVariant::fromValue(QList<DBusMenuEvent> { qvariant_cast<DBusMenuEvent>(event(6, "clicked")), qvariant_cast<DBusMenuEvent>(event(42, "clicked")),
            qvariant_cast<DBusMenuEvent>(event(2, "opened")) }) });
    // A group succeeds when some of its ids are known, and the reply lists only the ids that are
    // not items.
    EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().at(0)), (QList<int> { 42 }));
    QDBusMessage about_to_show = ask(desktop, QStringLiteral("AboutToShowGroup"), { QVariant::fromValue(QList<int> { 1, 77 }) });
    // The AboutToShowGroup reply holds the ids that need updates, then the ids that are not items.
    // The second list names 77 alone.
    EXPECT_EQ(qdbus_cast<QList<int>>(about_to_show.arguments().at(1)), (QList<int> { 77 }));

    // Chosen items reach the callback later, through the event loop, so the test waits for both of
    // them.
    ASSERT_TRUE(wait_until([&] { return served.chosen.size() >= 2; }));
    // One more round of events would show a second delivery of either click before the exact list
    // is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(served.chosen, (std::vector<std::string> { "quit", "standard" }));
}

// A registrar on a connection of its own; it records who registered which window with which menu.
class Registrar final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.AppMenu.Registrar")
public:
    // Each call is recorded as text, in the order it arrived.
    std::vector<std::string> calls;

public slots:
    void RegisterWindow(uint window_id, QDBusObjectPath const& path)
    {
        // message() is the incoming call. Its sender is compared with the unique name of the
        // application's session connection, so a registration sent over any other connection is
        // marked as coming from elsewhere.
        bool ours = message().service() == QDBusConnection::sessionBus().baseService();
        calls.push_back("register " + std::to_string(window_id) + " " + path.path().toStdString() + (ours ? "" : " from elsewhere"));
    }
    void UnregisterWindow(uint window_id) { calls.push_back("unregister " + std::to_string(window_id)); }
};

// Runs the registrar on a bus connection of its own, so the menu reaches it through the bus just
// as it would a desktop's.
struct RunningRegistrar {
    Registrar registrar;
    QDBusConnection bus;

    explicit RunningRegistrar(QString const& name)
        : bus(desktop_side(name))
    {
        // The object is exported before the service name is claimed, so a caller who sees the name
        // appear finds the object already there.
        bus.registerObject(QString::fromLatin1(GlobalMenu::registrar_path), &registrar, QDBusConnection::ExportAllSlots);
        EXPECT_TRUE(bus.registerService(QString::fromLatin1(GlobalMenu::registrar_service)));
    }
    ~RunningRegistrar()
    {
        // The name is released first, so the menu sees the registrar leave the bus. Only then are
        // the object and the connection dropped.
        bus.unregisterService(QString::fromLatin1(GlobalMenu::registrar_service));
        bus.unregisterObject(QString::fromLatin1(GlobalMenu::registrar_path));
        QDBusConnection::disconnectFromBus(bus.name());
    }
};

// Asks the bus daemon whether the registrar's well-known name currently has an owner.
bool registrar_present()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(GlobalMenu::registrar_service)).value();
}

TEST(GlobalMenuTest, TellsARegistrarOfEveryWindowWhetherItWasThereFirstCameLaterOrCameBack)
{
    test_application();
    // Held in an optional so it can be destroyed partway through the test, which simulates the
    // desktop shell going away.
    std::optional<RunningRegistrar> first(std::in_place, QStringLiteral("registrar-1"));
    // The name must be visible before the menu exists, so the menu finds a registrar already
    // present at start-up.
    ASSERT_TRUE(wait_until(registrar_present));
    Served served;
    served.menu.add_window(11);
    // Adding the same window twice must still yield a single register call.
    served.menu.add_window(11);
    ASSERT_TRUE(wait_until([&] { return !first->registrar.calls.empty(); }));
    served.menu.remove_window(11);
    ASSERT_TRUE(wait_until([&] { return first->registrar.calls.size() >= 2; }));
    // Each window is registered with the menu's object path.
    EXPECT_EQ(first->registrar.calls, (std::vector<std::string> { "register 11 /AppMenu", "unregister 11" }));

    // Gone: windows added meanwhile are only remembered, and nothing is asked of anyone.
    first.reset();
    // The wait lasts until the bus itself reports the name gone, so the windows below are added
    // while no registrar exists.
    ASSERT_TRUE(wait_until([] { return !registrar_present(); }));
    served.menu.add_window(12);
    served.menu.add_window(13);
    // Window 13 is removed before any registrar returns, so only 12 is left to announce.
    served.menu.remove_window(13);

    // Back (a desktop shell that restarted): it learns every window there is now.
    RunningRegistrar again(QStringLiteral("registrar-2"));
    // The new registrar is told of windows without any call from the test, because the menu
    // notices the name reappear.
    ASSERT_TRUE(wait_until([&] { return !again.registrar.calls.empty(); }));
    // Any further calls are flushed before comparing. Window 11 was removed earlier and 13 never
    // stayed, so only 12 may appear.
    QCoreApplication::processEvents();
    EXPECT_EQ(again.registrar.calls, (std::vector<std::string> { "register 12 /AppMenu" }));
}

} // namespace

#include "global_menu_test.moc"
