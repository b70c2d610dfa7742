#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr char object_path[] = "/org/freedesktop/Notifications";
constexpr char interface_name[] = "org.freedesktop.Notifications";

// The body as a server that reads it as markup shows the text itself: the body is a peer's text, so
// its markup characters are escaped there and a peer cannot add links, images or formatting.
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

// Whether the server takes the body as markup: it says so among its capabilities. A server that does
// not answer the question at all is taken to read markup, so no peer's markup can take effect there.
std::optional<bool> reads_markup(QDBusPendingReply<QStringList> const& capabilities)
{
    if (capabilities.isValid())
        return capabilities.value().contains(QStringLiteral("body-markup"));
    if (capabilities.error().type() == QDBusError::UnknownMethod)
        return true;
    // No server (or none that answers): nothing can be shown.
    return std::nullopt;
}

class DesktopNotifier final : public Notifier {
public:
    explicit DesktopNotifier(std::string app_name)
        : m_app_name(QString::fromStdString(app_name))
        , m_pending(std::make_unique<QObject>())
    {
    }

    void show(std::string const& title, std::string const& body) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        // Servers differ in how they read the body, and the one on the bus can be replaced at any time:
        // each notification asks the server first. Nothing waits for the answer; the notification goes
        // out when it comes, and the answers come in the order of the questions.
        QDBusMessage question = QDBusMessage::createMethodCall(service_name, object_path, interface_name, QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(question), m_pending.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [this, title = QString::fromStdString(title), body](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                if (auto markup = reads_markup(QDBusPendingReply<QStringList>(*answered)))
                    notify(title, *markup ? escaped_body(body) : QString::fromStdString(body));
            });
    }

private:
    void notify(QString const& title, QString const& body)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage notify = QDBusMessage::createMethodCall(service_name, object_path, interface_name, QStringLiteral("Notify"));
        notify << m_app_name << 0u << QString() << title << body << QStringList() << QVariantMap() << qint32 { -1 };
        // Sent as a call that expects no reply: the notification's id and any error are of no use here.
        bus.send(notify);
    }

    QString m_app_name;
    // Parent of the questions still unanswered; gone with the notifier, so no answer reaches it after.
    std::unique_ptr<QObject> m_pending;
};

} // namespace

std::unique_ptr<Notifier> make_desktop_notifier(std::string app_name)
{
    return std::make_unique<DesktopNotifier>(std::move(app_name));
}
