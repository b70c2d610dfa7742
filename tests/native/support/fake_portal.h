#pragma once

// A stand-in for the desktop portal's settings on a session bus: the interface
// org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop under the name
// org.freedesktop.portal.Desktop, with Read (the value in two variants) and ReadOne (in one; from the
// interface's second version on), and the signal SettingChanged at each change.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariant>

#include <map>
#include <optional>
#include <utility>

class FakePortal final : public QDBusVirtualObject {
public:
    // The version of the Settings interface it offers: 1 has no ReadOne.
    int version = 2;
    // Receives questions and answers none, as a portal that hangs.
    bool hold_answers = false;
    // How many reads have reached it, answered or not.
    int reads = 0;

    // Exports the portal on `bus` and takes its name; false when either fails.
    bool start(QDBusConnection bus);
    // Gives the portal back to the bus.
    void stop();

    // Sets a setting (none removes it) and, while exported, signals the change.
    void set(QString const& name_space, QString const& key, std::optional<QVariant> value);

    bool handleMessage(QDBusMessage const& message, QDBusConnection const& connection) override;
    QString introspect(QString const& path) const override;

private:
    std::map<std::pair<QString, QString>, QVariant> m_values;
    std::optional<QDBusConnection> m_bus;
};
