/*
 * Serves the portal's Settings interface from an in-memory map, through a virtual object on a
 * D-Bus connection. `start` registers the object, then takes the well-known name, and undoes the
 * registration if the name is refused. `stop` does nothing unless the portal was started. `set`
 * changes the map and emits SettingChanged only while exported. `handleMessage` answers Read and
 * ReadOne, counts reads, and can hold its answers or refuse ReadOne by version.
 */
#include "fake_portal.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

constexpr char service_name[] = "org.freedesktop.portal.Desktop";
constexpr char object_path[] = "/org/freedesktop/portal/desktop";
constexpr char interface_name[] = "org.freedesktop.portal.Settings";

// Wrapping in QDBusVariant sends the value as type v, not as its own type; wrapping twice gives
// the variant-in-a-variant that Read returns.
QVariant wrapped(QVariant value)
{
    return QVariant::fromValue(QDBusVariant(std::move(value)));
}

} // namespace

bool FakePortal::start(QDBusConnection bus)
{
    if (!bus.registerVirtualObject(QString::fromLatin1(object_path), this))
        return false;
    // Kept only once the object has registered, so `stop` can undo that registration when taking
    // the name fails.
    m_bus = bus;
    if (!bus.registerService(QString::fromLatin1(service_name))) {
        stop();
        return false;
    }
    return true;
}

void FakePortal::stop()
{
    if (!m_bus)
        return;
    m_bus->unregisterService(QString::fromLatin1(service_name));
    m_bus->unregisterObject(QString::fromLatin1(object_path));
    m_bus.reset();
}

void FakePortal::set(QString const& name_space, QString const& key, std::optional<QVariant> value)
{
    // Removing a setting emits no signal, even while exported.
    if (!value) {
        m_values.erase({ name_space, key });
        return;
    }
    m_values[{ name_space, key }] = *value;
    if (!m_bus)
        return;
    QDBusMessage changed = QDBusMessage::createSignal(QString::fromLatin1(object_path), QString::fromLatin1(interface_name),
        QStringLiteral("SettingChanged"));
    changed << name_space << key << wrapped(*value);
    m_bus->send(changed);
}

bool FakePortal::handleMessage(QDBusMessage const& message, QDBusConnection const& connection)
{
    // Returning false leaves the message unhandled by this object.
    if (message.interface() != QLatin1String(interface_name))
        return false;
    QString const method = message.member();
    if (method != u"Read" && method != u"ReadOne")
        return false;
    if (method == u"ReadOne" && version < 2) {
        // As a portal built on GLib answers it.
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method 'ReadOne'")));
        return true;
    }
    // Counted before the hold check, so a read that gets no answer still counts.
    ++reads;
    // No reply is ever sent for a held read; the caller is left waiting until its own timeout.
    if (hold_answers)
        return true;
    QVariantList const arguments = message.arguments();
    // A missing argument reads as an empty string, through QList::value's default.
    auto found = m_values.find({ arguments.value(0).toString(), arguments.value(1).toString() });
    if (found == m_values.end()) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found")));
        return true;
    }
    // For a stored integer 5, Read replies with a variant holding a variant holding 5, and ReadOne
    // with a variant holding 5.
    connection.send(message.createReply(method == u"Read" ? wrapped(wrapped(found->second)) : wrapped(found->second)));
    return true;
}

QString FakePortal::introspect(QString const&) const
{
    return QStringLiteral(R"(<interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/><arg type="v" name="value" direction="out"/></method>
  <method name="ReadOne"><arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/><arg type="v" name="value" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/></signal>
</interface>
)");
}
