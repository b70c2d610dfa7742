#include "platform/badge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

constexpr char object_path[] = "/net/vorn/messenger/launcher";
constexpr char interface_name[] = "com.canonical.Unity.LauncherEntry";
constexpr char signal_name[] = "Update";

// Docks and panels that show launcher counts listen for this signal from any sender and match the
// entry by its application URI, so no name needs to be owned on the bus.
class LauncherBadge final : public Badge {
public:
    explicit LauncherBadge(std::string desktop_id)
        : m_app_uri(QStringLiteral("application://") + QString::fromStdString(desktop_id))
    {
    }

    void set_count(std::optional<std::uint32_t> count) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusMessage update = QDBusMessage::createSignal(object_path, interface_name, signal_name);
        QVariantMap properties;
        properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0)));
        properties.insert(QStringLiteral("count-visible"), count.has_value() && *count > 0);
        update << m_app_uri << properties;
        bus.send(update);
    }

private:
    QString m_app_uri;
};

} // namespace

std::unique_ptr<Badge> make_launcher_badge(std::string desktop_id)
{
    return std::make_unique<LauncherBadge>(std::move(desktop_id));
}
