/*
 * Serves one fixed menu on the session bus with the dbusmenu protocol and registers windows for it
 * with the desktop's menu registrar. The DBusMenu constructor numbers every entry depth-first into
 * m_items, then exports a DBusMenuObject at object_path, whose slots answer each protocol call
 * from DBusMenu's layout, properties, item_ids and click. The streaming operators below give the
 * bus library the wire form of the protocol's structures, and register_types must run before the
 * object is exported. Window registrations are kept in m_windows and replayed whenever the
 * registrar's owner changes.
 */
#include "platform/linux/dbus_menu.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <cstdio>

// The menu protocol's object: it reads everything from the DBusMenu it belongs to.
class DBusMenuObject final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ text_direction)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

public:
    // Keeps only a reference; the DBusMenu becomes its QObject parent right after construction, so
    // the object never outlives the menu it reads.
    explicit DBusMenuObject(DBusMenu& menu)
        : m_menu(menu)
    {
    }

    uint version() const { return 3; }
    QString text_direction() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList icon_theme_path() const { return {}; }

public slots:
    // The revision is a constant because the menu never changes, so a revision a client has cached
    // stays valid.
    uint GetLayout(int parentId, int recursionDepth, QStringList const& propertyNames, DBusMenuLayout& layout)
    {
        // known() has already sent an error reply; once an error reply is sent, the bus library
        // does not send the 0 returned here.
        if (!known(parentId))
            return 0;
        layout = m_menu.layout(parentId, recursionDepth, propertyNames);
        return revision;
    }

    // No ids at all asks for every item.
    QList<DBusMenuItemProperties> GetGroupProperties(QList<int> const& ids, QStringList const& propertyNames)
    {
        QList<DBusMenuItemProperties> found;
        // Ids that are no item are skipped, not reported. For example, ids {0, 99} on a six-item
        // menu yield one entry, for 0.
        for (int id : ids.isEmpty() ? m_menu.item_ids() : ids) {
            if (m_menu.has_item(id))
                found.append({ id, m_menu.properties(id, propertyNames) });
        }
        return found;
    }

    // An item carries only the properties that differ from the protocol's defaults; asked for one
    // of the others, it answers the default.
    QDBusVariant GetProperty(int id, QString const& name)
    {
        if (!known(id))
            return {};
        // properties() returns only what the item carries; a defined name it lacks falls back to
        // the default. "enabled" thus answers true, while an undefined name gives an invalid value
        // and the error below.
        QVariant value = m_menu.properties(id, { name }).value(name, DBusMenu::default_property(name));
        if (!value.isValid()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item property \"%1\"").arg(name));
            return {};
        }
        return QDBusVariant(value);
    }

    void Event(int id, QString const& eventId, QDBusVariant const&, uint)
    {
        // Only "clicked" acts; any other event id is accepted and does nothing.
        if (known(id) && eventId == QLatin1String("clicked"))
            m_menu.click(id);
    }

    // The ids that are no item are answered; when none is, the whole group fails.
    QList<int> EventGroup(QList<DBusMenuEvent> const& events)
    {
        QList<int> errors;
        for (auto const& event : events) {
            if (!m_menu.has_item(event.id))
                errors.append(event.id);
        }
        // An empty group is no error. With three events of which one id is unknown, that id is
        // returned and the other two are still handled; only when all three are unknown does the
        // call fail.
        if (!events.isEmpty() && errors.size() == events.size()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item in the group"));
            return {};
        }
        // The failure check runs before this pass, so a failing group clicks nothing.
        for (auto const& event : events) {
            if (m_menu.has_item(event.id) && event.event == QLatin1String("clicked"))
                m_menu.click(event.id);
        }
        return errors;
    }

    // The menu never changes, so nothing needs updating before it is shown.
    bool AboutToShow(int id)
    {
        (void)known(id);
        return false;
    }

    // idErrors is the call's second output. The returned list of ids that need updating is always
    // empty, because nothing changes before showing.
    QList<int> AboutToShowGroup(QList<int> const& ids, QList<int>& idErrors)
    {
        for (int id : ids) {
            if (!m_menu.has_item(id))
                idErrors.append(id);
        }
        if (!ids.isEmpty() && idErrors.size() == ids.size())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item in the group"));
        return {};
    }

signals:
    void ItemsPropertiesUpdated(QList<DBusMenuItemProperties> updatedProps, QList<DBusMenuRemovedProperties> removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    static constexpr uint revision = 1;

    // Sends the error reply itself, so each caller only has to return.
    bool known(int id)
    {
        if (m_menu.has_item(id))
            return true;
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
        return false;
    }

    DBusMenu& m_menu;
};

// Each child goes into its own QDBusVariant inside an array typed as variants, giving "av".
// Wrapping a child calls this operator again, which needs DBusMenuLayout registered.
QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuLayout const& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (auto const& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuLayout& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    // Cleared first, so a reused item keeps no children from an earlier read; qdbus_cast below
    // recurses into this operator for each child.
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuItemProperties const& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuRemovedProperties const& item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuRemovedProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuEvent const& event)
{
    argument.beginStructure();
    argument << event.id << event.event << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.event >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

void register_types()
{
    // A function-local static is set up once even with several menus or threads. Construction
    // calls this before registerObject, so the exported signatures that name these types resolve.
    static bool const registered = [] {
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
        qDBusRegisterMetaType<DBusMenuRemovedProperties>();
        qDBusRegisterMetaType<QList<DBusMenuRemovedProperties>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        qDBusRegisterMetaType<DBusMenuShortcut>();
        return true;
    }();
    (void)registered;
}

// The protocol reads "_" as the mark of a mnemonic; our labels have none, so each is doubled.
QString label_of(QString label)
{
    // For example, "Save_as" is sent as "Save__as", which the desktop shows as "Save_as".
    return label.replace(QLatin1Char('_'), QStringLiteral("__"));
}

} // namespace

DBusMenu::DBusMenu(DBusMenuEntry root, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_root(std::move(root))
    , m_bus(std::move(bus))
{
    register_types();
    // Ids are given before the object is exported, because its slots read m_items as soon as it is
    // on the bus.
    int next = 0;
    number(m_root, next);

    if (!m_bus.isConnected())
        return;
    m_object = new DBusMenuObject(*this);
    // Parented to the menu so it is deleted with it; the destructor unregisters the path first.
    m_object->setParent(this);
    m_served = m_bus.registerObject(QString::fromLatin1(object_path), m_object,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties);
    if (!m_served) {
        std::fprintf(stderr, "the application menu cannot be served on the session bus: %s is taken\n", object_path);
        return;
    }
    // A registrar that starts later (or again, after the desktop's shell restarted) learns every window.
    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(registrar_service), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](QString const&, QString const&, QString const& owner) {
        // An empty owner means the registrar left; register_all then does nothing, while m_windows
        // keeps every window for the next registrar.
        m_registrar_present = !owner.isEmpty();
        register_all();
    });
    // The watcher is already connected, so a registrar that appears after this check is still seen
    // through the signal.
    if (QDBusConnectionInterface* names = m_bus.interface())
        m_registrar_present = names->isServiceRegistered(QString::fromLatin1(registrar_service)).value();
}

void DBusMenu::number(DBusMenuEntry const& entry, int& next)
{
    // Pre-order numbering: an entry takes its id before its children. For a root with submenus A
    // (a1, a2) and B (b1), the ids are root 0, A 1, a1 2, a2 3, B 4, b1 5, and the root's children
    // are {1, 4}. The stored pointers point into m_root's entries.
    int const id = next++;
    m_items[id].entry = &entry;
    for (auto const& child : entry.children) {
        m_items[id].children.push_back(next);
        number(child, next);
    }
}

DBusMenu::~DBusMenu()
{
    // Only a path this menu registered is removed, never one that another object holds.
    if (m_served)
        m_bus.unregisterObject(QString::fromLatin1(object_path));
}

void DBusMenu::add_window(uint window_id)
{
    // A repeated id is ignored. A window added while no registrar runs is still recorded, so
    // register_all can register it later.
    if (!m_windows.insert(window_id).second || !m_registrar_present)
        return;
    call_registrar(QStringLiteral("RegisterWindow"), { window_id, QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(object_path))) });
}

void DBusMenu::remove_window(uint window_id)
{
    // Only windows that were added are unregistered, and only with a registrar present.
    if (m_windows.erase(window_id) == 0 || !m_registrar_present)
        return;
    call_registrar(QStringLiteral("UnregisterWindow"), { window_id });
}

void DBusMenu::register_all()
{
    if (!m_registrar_present)
        return;
    for (uint window_id : m_windows)
        call_registrar(QStringLiteral("RegisterWindow"), { window_id, QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(object_path))) });
}

void DBusMenu::call_registrar(QString const& method, QList<QVariant> arguments)
{
    // Without a served object the registrar would be pointed at a path with nothing behind it.
    if (!m_served)
        return;
    QString const service = QString::fromLatin1(registrar_service);
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(registrar_path), service, method);
    call.setArguments(arguments);
    // A registrar the bus could start on demand is not started for us: a desktop that runs none shows no global menu.
    call.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The watcher's parent is the menu, so an answer that comes after the menu is gone reaches
    // nothing. The method name is copied into the lambda for the message.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [method](QDBusPendingCallWatcher* done) {
        if (done->isError())
            std::fprintf(stderr, "the menu registrar refused %s: %s\n", qPrintable(method), qPrintable(done->error().message()));
        done->deleteLater();
    });
}

QVariantMap DBusMenu::properties(int id, QStringList const& names) const
{
    QVariantMap all;
    auto found = m_items.find(id);
    if (found == m_items.end())
        return all;
    DBusMenuEntry const& entry = *found->second.entry;
    switch (entry.kind) {
    case DBusMenuEntry::Kind::submenu:
        // The root is the menu bar itself, so it has no label of its own.
        if (id != 0)
            all.insert(QStringLiteral("label"), label_of(entry.label));
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        break;
    case DBusMenuEntry::Kind::separator:
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        break;
    case DBusMenuEntry::Kind::item:
        all.insert(QStringLiteral("label"), label_of(entry.label));
        if (!entry.shortcut.isEmpty())
            all.insert(QStringLiteral("shortcut"), QVariant::fromValue(DBusMenuShortcut { entry.shortcut }));
        break;
    }
    // All properties are built first and then filtered. Asking an item for {"label", "enabled"}
    // gives only "label", since "enabled" is never carried; GetProperty supplies such defaults.
    if (names.isEmpty())
        return all;
    QVariantMap asked;
    for (auto const& name : names) {
        if (all.contains(name))
            asked.insert(name, all.value(name));
    }
    return asked;
}

QVariant DBusMenu::default_property(QString const& name)
{
    // Built once, on the first call.
    static QVariantMap const defaults {
        { QStringLiteral("type"), QStringLiteral("standard") },
        { QStringLiteral("label"), QString() },
        { QStringLiteral("enabled"), true },
        { QStringLiteral("visible"), true },
        { QStringLiteral("icon-name"), QString() },
        { QStringLiteral("icon-data"), QByteArray() },
        { QStringLiteral("shortcut"), QVariant::fromValue(DBusMenuShortcut {}) },
        { QStringLiteral("toggle-type"), QString() },
        { QStringLiteral("toggle-state"), -1 },
        { QStringLiteral("children-display"), QString() },
        { QStringLiteral("disposition"), QStringLiteral("normal") },
        { QStringLiteral("accessible-desc"), QString() },
    };
    return defaults.value(name);
}

QList<int> DBusMenu::item_ids() const
{
    QList<int> ids;
    for (auto const& [id, node] : m_items)
        ids.append(id);
    return ids;
}

DBusMenuLayout DBusMenu::layout(int parent, int depth, QStringList const& names) const
{
    DBusMenuLayout item { parent, properties(parent, names), {} };
    auto found = m_items.find(parent);
    // A depth of 0, or an id that is no item, gives the item without children. For example,
    // layout(0, 1, {}) gives the root with children 1 and 4, each of which has no children.
    if (found == m_items.end() || depth == 0)
        return item;
    for (int child : found->second.children)
        item.children.append(layout(child, depth < 0 ? -1 : depth - 1, names));
    return item;
}

bool DBusMenu::click(int id)
{
    auto found = m_items.find(id);
    if (found == m_items.end())
        return false;
    DBusMenuEntry const* entry = found->second.entry;
    // Separators, submenus and items without an action still answer true: the id exists, and
    // nothing needs to run.
    if (entry->kind != DBusMenuEntry::Kind::item || !entry->activate)
        return true;
    // After the answer to the desktop has gone out: an item may open windows or end the program.
    QMetaObject::invokeMethod(this, [entry] { entry->activate(); }, Qt::QueuedConnection);
    return true;
}

#include "dbus_menu.moc"
