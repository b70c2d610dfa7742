#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr char object_path[] = "/org/freedesktop/Notifications";
constexpr char interface_name[] = "org.freedesktop.Notifications";
constexpr char method_name[] = "Notify";

// Servers that advertise "body-markup" read the body as markup, and the body is a peer's text, so its
// markup characters are always escaped: a peer then cannot add links, images or formatting. A server
// without markup shows the entities as they are, which is the lesser harm.
QString escaped_body(std::string const& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return QString::fromStdString(escaped);
}

class DesktopNotifier final : public Notifier {
public:
    explicit DesktopNotifier(std::string app_name)
        : m_app_name(QString::fromStdString(app_name))
    {
    }

    void show(std::string const& title, std::string const& body) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        QDBusMessage notify = QDBusMessage::createMethodCall(service_name, object_path, interface_name, method_name);
        notify << m_app_name << 0u << QString() << QString::fromStdString(title) << escaped_body(body)
               << QStringList() << QVariantMap() << qint32 { -1 };
        // Sent as a call that expects no reply: nothing waits for the server, and the notification's id
        // and any error are of no use here.
        bus.send(notify);
    }

private:
    QString m_app_name;
};

} // namespace

std::unique_ptr<Notifier> make_desktop_notifier(std::string app_name)
{
    return std::make_unique<DesktopNotifier>(std::move(app_name));
}
