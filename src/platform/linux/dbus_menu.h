#pragma once

// The desktop's menu protocol ("com.canonical.dbusmenu") on the session bus: a menu served there, and
// the windows it belongs to made known to the desktop's menu registrar.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <set>
#include <vector>

class QDBusServiceWatcher;
class DBusMenuObject;

// One item of the menu layout as the menu protocol sends it, with its children (the wire form
// "(ia{sv}av)", each child a variant holding the same structure).
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};
Q_DECLARE_METATYPE(DBusMenuLayout)

// An item's properties on their own, "(ia{sv})".
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(DBusMenuItemProperties)

// The names of an item's properties that were removed, "(ias)".
struct DBusMenuRemovedProperties {
    int id = 0;
    QStringList names;
};
Q_DECLARE_METATYPE(DBusMenuRemovedProperties)

// One event of a group, "(isvu)".
struct DBusMenuEvent {
    int id = 0;
    QString event;
    QDBusVariant data;
    uint timestamp = 0;
};
Q_DECLARE_METATYPE(DBusMenuEvent)

using DBusMenuShortcut = QList<QStringList>;

QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuLayout const& item);
QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuLayout& item);
QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuItemProperties const& item);
QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuRemovedProperties const& item);
QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuRemovedProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, DBusMenuEvent const& event);
QDBusArgument const& operator>>(QDBusArgument const& argument, DBusMenuEvent& event);

// One entry of a served menu: an item that can be chosen, a separator, or a submenu of entries.
struct DBusMenuEntry {
    enum class Kind { item, separator, submenu };
    Kind kind = Kind::item;
    QString label; // shown as it is: an "_" in it is no mnemonic mark
    // The keys of an item's key combination, the modifiers first ({"Control", "Shift", "Z"}); empty for none.
    QStringList shortcut;
    // What choosing the item does; it runs after the desktop's click has been answered.
    std::function<void()> activate;
    std::vector<DBusMenuEntry> children; // a submenu's entries
};

// A menu served on the bus with the menu protocol, for every window registered with it: with the
// desktop's menu registrar now if one runs, and again whenever one (re)appears. Where no registrar
// runs, nothing is asked of anyone.
class DBusMenu : public QObject {
public:
    static constexpr char registrar_service[] = "com.canonical.AppMenu.Registrar";
    static constexpr char registrar_path[] = "/com/canonical/AppMenu/Registrar";
    static constexpr char object_path[] = "/AppMenu";

    // Serves the submenus of `root` (itself a submenu) as the menu bar. The ids are given in order,
    // the root 0, each submenu followed by its entries.
    DBusMenu(DBusMenuEntry root, QDBusConnection bus, QObject* parent);
    ~DBusMenu() override;

    // False when the menu could not be served on the bus (no session bus, or the path is taken).
    bool served() const { return m_served; }

    // Registers the X window `window_id` for the menu (with the registrar when one runs) until removed.
    void add_window(uint window_id);
    void remove_window(uint window_id);

    // The layout below the item `parent` (0 is the root), `depth` levels deep (-1 for all), with only
    // the properties named (all when none are). What the menu protocol's GetLayout answers.
    DBusMenuLayout layout(int parent, int depth, QStringList const& names) const;
    QVariantMap properties(int id, QStringList const& names = {}) const;
    bool has_item(int id) const { return m_items.contains(id); }
    QList<int> item_ids() const;
    // The value the menu protocol gives the property `name` of an item that does not carry it;
    // invalid for a name the protocol does not define.
    static QVariant default_property(QString const& name);
    // The desktop clicked the item `id`: false for an id that is no item.
    bool click(int id);

private:
    struct Node {
        DBusMenuEntry const* entry = nullptr;
        std::vector<int> children;
    };

    void number(DBusMenuEntry const& entry, int& next);
    void register_all();
    void call_registrar(QString const& method, QList<QVariant> arguments);

    DBusMenuEntry m_root;
    QDBusConnection m_bus;
    std::map<int, Node> m_items;
    std::set<uint> m_windows;
    DBusMenuObject* m_object = nullptr;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_registrar_present = false;
    bool m_served = false;
};
