#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>

namespace {

constexpr char portal_service[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char settings_interface[] = "org.freedesktop.portal.Settings";
constexpr char appearance_namespace[] = "org.freedesktop.appearance";
constexpr char color_scheme_key[] = "color-scheme";
// A running portal answers at once; one the bus has to start may take a while. Nothing waits for the
// answer meanwhile: the windows keep the theme they have until it comes.
constexpr int read_timeout_ms = 10'000;

// The setting's value: 1 asks for a dark scheme, 2 for a light one, anything else (0 among them)
// states no preference. ReadOne and the signal wrap the number in one variant, the older Read in two.
ColorScheme scheme_from(QVariant value)
{
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    switch (value.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return ColorScheme::no_preference;
    }
    switch (value.toLongLong()) {
    case 1:
        return ColorScheme::prefer_dark;
    case 2:
        return ColorScheme::prefer_light;
    default:
        return ColorScheme::no_preference;
    }
}

bool lacks_method(QDBusMessage const& reply)
{
    QString const name = reply.errorName();
    return name == QDBusError::errorString(QDBusError::UnknownMethod) || name == QDBusError::errorString(QDBusError::UnknownInterface);
}

class PortalColorScheme final : public QObject, public ColorSchemeWatch {
    Q_OBJECT
public:
    PortalColorScheme()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        // The bus library finds the slot's argument types by name, so the variant's type must be
        // known before anything of the bus has named it.
        qRegisterMetaType<QDBusVariant>();
        bus.connect(portal_service, portal_path, settings_interface, QStringLiteral("SettingChanged"), this,
            SLOT(setting_changed(QString, QString, QDBusVariant)));
        // A portal that comes to the bus after us, or comes back, is asked again.
        auto* watcher = new QDBusServiceWatcher(portal_service, bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { read(QStringLiteral("ReadOne")); });
        read(QStringLiteral("ReadOne"));
    }

    ColorScheme current() const override { return m_scheme; }

    void on_change(std::function<void(ColorScheme)> changed) override { m_changed = std::move(changed); }

private slots:
    void setting_changed(QString const& name_space, QString const& key, QDBusVariant const& value)
    {
        if (name_space == QLatin1String(appearance_namespace) && key == QLatin1String(color_scheme_key))
            take(scheme_from(value.variant()));
    }

private:
    // Asks for the setting; the answer is taken whenever it comes. The portal sends its answers and
    // signals in the order it made them, so an answer is never older than a change heard before it.
    void read(QString const& method)
    {
        QDBusMessage question = QDBusMessage::createMethodCall(portal_service, portal_path, settings_interface, method);
        question << QString::fromLatin1(appearance_namespace) << QString::fromLatin1(color_scheme_key);
        auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(question, read_timeout_ms), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            QDBusMessage const reply = answered->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                take(scheme_from(reply.arguments().first()));
            // Portals of the interface's first version (Debian 12's) have no ReadOne; they are asked
            // with Read, which every version has. Bus libraries word that error in one of two ways.
            else if (method == u"ReadOne" && lacks_method(reply))
                read(QStringLiteral("Read"));
            // No portal, no such setting, or no answer in time: what was known stays.
        });
    }

    void take(ColorScheme scheme)
    {
        if (scheme == m_scheme)
            return;
        m_scheme = scheme;
        if (m_changed)
            m_changed(scheme);
    }

    ColorScheme m_scheme = ColorScheme::no_preference;
    std::function<void(ColorScheme)> m_changed;
};

} // namespace

std::unique_ptr<ColorSchemeWatch> make_portal_color_scheme()
{
    return std::make_unique<PortalColorScheme>();
}

#include "color_scheme_portal.moc"
