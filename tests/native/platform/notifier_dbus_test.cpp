// Desktop notifications as a notification server on the session bus receives them. The server is a
// stand-in in this process, on a second connection to the private bus the test runs in.

#include "platform/notifier.h"

#include "event_loop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr char object_path[] = "/org/freedesktop/Notifications";

struct NotifyCall {
    QString app_name;
    uint replaces_id;
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout;
};

// Records each Notify call; answers it at once with a fresh id, or holds every answer back. It tells
// its capabilities, or (without any) answers that it does not know the question.
class NotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<NotifyCall> calls;
    std::vector<QDBusMessage> held;
    bool hold_answers = false;
    std::optional<QStringList> capabilities = QStringList { u"body"_qs };
    // Entries that tests and the server add in the order things happened.
    std::vector<std::string>* events = nullptr;

public slots:
    QStringList GetCapabilities()
    {
        if (!capabilities)
            sendErrorReply(QDBusError::UnknownMethod, u"No such method"_qs);
        return capabilities.value_or(QStringList());
    }

    uint Notify(QString const& app_name, uint replaces_id, QString const& app_icon, QString const& summary,
        QString const& body, QStringList const& actions, QVariantMap const& hints, int expire_timeout)
    {
        calls.push_back({ app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout });
        if (events)
            events->push_back("received");
        if (hold_answers) {
            setDelayedReply(true);
            held.push_back(message());
        }
        return static_cast<uint>(calls.size());
    }
};

class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_application();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the test runs in a private session bus";
    }

    void TearDown() override
    {
        if (server_bus) {
            server_bus->unregisterObject(object_path);
            server_bus->unregisterService(service_name);
            QDBusConnection::disconnectFromBus(server_bus->name());
        }
    }

    void start_server()
    {
        server_bus.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server")));
        ASSERT_TRUE(server_bus->isConnected());
        ASSERT_TRUE(server_bus->registerObject(object_path, &server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server_bus->registerService(service_name));
    }

    NotificationServer server;
    std::unique_ptr<Notifier> notifier = make_desktop_notifier("Vorn Messenger");
    std::optional<QDBusConnection> server_bus;
};

TEST_F(DesktopNotifierTest, EachShowIsOneNotifyCarryingTheTextAndNothingElse)
{
    struct Row {
        char const* name;
        std::string title;
        std::string body;
        QString summary;
        QString plain_body;  // as a server that shows the body as it is receives it
        QString markup_body; // as a server that reads the body as markup receives it
    };
    std::vector<Row> const rows = {
        { "plain text", "Ada", "see you at noon", u"Ada"_qs, u"see you at noon"_qs, u"see you at noon"_qs },
        { "markup in the body", "Ada", "<b>bold</b> & <a href=\"file:///etc/passwd\">x</a>", u"Ada"_qs,
            u"<b>bold</b> & <a href=\"file:///etc/passwd\">x</a>"_qs,
            u"&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"file:///etc/passwd\"&gt;x&lt;/a&gt;"_qs },
        { "an entity in the body stays the text the peer wrote", "Ada", "&amp; &lt;", u"Ada"_qs, u"&amp; &lt;"_qs,
            u"&amp;amp; &amp;lt;"_qs },
        { "the title is plain text", "<i>Ada</i> & Bo", "<i>hi</i>", u"<i>Ada</i> & Bo"_qs, u"<i>hi</i>"_qs,
            u"&lt;i&gt;hi&lt;/i&gt;"_qs },
        { "non-ASCII and emoji", "Zoë 日本", "Grüße 👋🏽 ∑", u"Zoë 日本"_qs, u"Grüße 👋🏽 ∑"_qs, u"Grüße 👋🏽 ∑"_qs },
        { "invalid UTF-8 becomes replacement characters", "A\xff", "b\xc3", u"A\uFFFD"_qs, u"b\uFFFD"_qs, u"b\uFFFD"_qs },
        { "empty body", "Ada", "", u"Ada"_qs, QString(), QString() },
    };
    struct Server {
        char const* name;
        std::optional<QStringList> capabilities;
        bool reads_markup;
    };
    Server const servers[] = {
        { "a server that shows the body as it is", QStringList { u"body"_qs, u"actions"_qs }, false },
        { "a server without a body capability", QStringList {}, false },
        { "a server that reads markup", QStringList { u"actions"_qs, u"body"_qs, u"body-markup"_qs }, true },
        { "a server that does not tell its capabilities", std::nullopt, true },
    };
    ASSERT_NO_FATAL_FAILURE(start_server());

    for (Server const& kind : servers) {
        SCOPED_TRACE(kind.name);
        server.capabilities = kind.capabilities;
        server.calls.clear();
        for (Row const& row : rows)
            notifier->show(row.title, row.body);
        // A last notification marks the end: calls arrive in order, so nothing from the rows comes after it.
        notifier->show("end", "end");
        ASSERT_TRUE(wait_until([&] { return !server.calls.empty() && server.calls.back().summary == u"end"_qs; }));

        ASSERT_EQ(server.calls.size(), rows.size() + 1);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            NotifyCall const& call = server.calls[i];
            EXPECT_EQ(call.app_name, u"Vorn Messenger"_qs);
            EXPECT_EQ(call.replaces_id, 0u);
            EXPECT_EQ(call.app_icon, QString());
            EXPECT_EQ(call.summary, rows[i].summary);
            EXPECT_EQ(call.body, kind.reads_markup ? rows[i].markup_body : rows[i].plain_body);
            EXPECT_TRUE(call.actions.isEmpty());
            EXPECT_TRUE(call.hints.isEmpty());
            EXPECT_EQ(call.expire_timeout, -1);
        }
    }
}

// The server on the bus can be replaced by one of another kind; each notification follows the server
// that takes it.
TEST_F(DesktopNotifierTest, EachNotificationIsWrittenForTheServerOfTheMoment)
{
    ASSERT_NO_FATAL_FAILURE(start_server());
    notifier->show("Ada", "<i>one</i>");
    ASSERT_TRUE(wait_until([&] { return server.calls.size() == 1; }));
    server.capabilities = QStringList { u"body"_qs, u"body-markup"_qs };
    notifier->show("Ada", "<i>two</i>");
    ASSERT_TRUE(wait_until([&] { return server.calls.size() == 2; }));
    server.capabilities = QStringList { u"body"_qs };
    notifier->show("Ada", "<i>three</i>");
    ASSERT_TRUE(wait_until([&] { return server.calls.size() == 3; }));

    std::vector<QString> bodies;
    for (auto const& call : server.calls)
        bodies.push_back(call.body);
    EXPECT_EQ(bodies, (std::vector<QString> { u"<i>one</i>"_qs, u"&lt;i&gt;two&lt;/i&gt;"_qs, u"<i>three</i>"_qs }));
}

// The server lives on this thread, so it can take the call only once show() has given the thread back.
TEST_F(DesktopNotifierTest, ShowReturnsWithoutWaitingForTheServersAnswer)
{
    std::vector<std::string> events;
    server.events = &events;
    server.hold_answers = true;
    ASSERT_NO_FATAL_FAILURE(start_server());

    notifier->show("Ada", "first");
    events.push_back("first returned");
    notifier->show("Ada", "second");
    events.push_back("second returned");
    ASSERT_TRUE(wait_until([&] { return server.calls.size() == 2; }));

    EXPECT_EQ(events, (std::vector<std::string> { "first returned", "second returned", "received", "received" }));
    EXPECT_EQ(server.held.size(), 2u);

    // Late answers are taken and dropped; the notifier goes on working.
    for (QDBusMessage const& call : server.held)
        server_bus->send(call.createReply(uint { 7 }));
    server.held.clear();
    server.hold_answers = false;
    notifier->show("Ada", "third");
    ASSERT_TRUE(wait_until([&] { return server.calls.size() == 3; }));
    EXPECT_EQ(server.calls.back().body, u"third"_qs);
}

TEST_F(DesktopNotifierTest, WithoutAServerNothingIsShownAndNothingWaits)
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_FALSE(bus->isServiceRegistered(service_name).value());
    ASSERT_FALSE(bus->activatableServiceNames().value().contains(service_name))
        << "a notification server would be started on demand";

    notifier->show("Ada", "while no one listens");
    // Once a server comes, it gets what is shown from then on and nothing from before.
    ASSERT_NO_FATAL_FAILURE(start_server());
    notifier->show("Ada", "now");
    ASSERT_TRUE(wait_until([&] { return !server.calls.empty(); }));
    EXPECT_EQ(server.calls.size(), 1u);
    EXPECT_EQ(server.calls.front().body, u"now"_qs);
}

} // namespace

#include "notifier_dbus_test.moc"
