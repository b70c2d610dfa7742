// The desktop's colour scheme as the portal's settings give it. The portal is a stand-in in this
// process, on a second connection to the private bus the test runs in.

#include "platform/color_scheme.h"

#include "event_loop.h"
#include "fake_portal.h"

#include <QDBusConnection>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

QString const appearance = QStringLiteral("org.freedesktop.appearance");
QString const color_scheme = QStringLiteral("color-scheme");

char const* name_of(ColorScheme scheme)
{
    switch (scheme) {
    case ColorScheme::prefer_dark:
        return "dark";
    case ColorScheme::prefer_light:
        return "light";
    case ColorScheme::no_preference:
        break;
    }
    return "none";
}

class PortalColorSchemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_application();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "the test runs in a private session bus";
    }

    void TearDown() override
    {
        watch.reset();
        portal.stop();
        if (portal_bus)
            QDBusConnection::disconnectFromBus(portal_bus->name());
    }

    void start_portal()
    {
        if (!portal_bus)
            portal_bus.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal")));
        ASSERT_TRUE(portal_bus->isConnected());
        ASSERT_TRUE(portal.start(*portal_bus));
    }

    // Starts following the portal; every change the watch hears is written down by name.
    void start_watch()
    {
        watch = make_portal_color_scheme();
        watch->on_change([this](ColorScheme scheme) { heard.push_back(name_of(scheme)); });
    }

    // Sets the portal's colour scheme as a number of the D-Bus type the portal uses (uint32).
    void set_scheme(std::optional<QVariant> value) { portal.set(appearance, color_scheme, std::move(value)); }

    FakePortal portal;
    std::optional<QDBusConnection> portal_bus;
    std::unique_ptr<ColorSchemeWatch> watch;
    std::vector<std::string> heard;
};

TEST_F(PortalColorSchemeTest, TheSchemeAtStartIsReadFromEitherVersionOfThePortal)
{
    struct Row {
        char const* name;
        std::optional<QVariant> value;
        ColorScheme expected;
    };
    std::vector<Row> const rows = {
        { "1 asks for dark", QVariant::fromValue<uint>(1), ColorScheme::prefer_dark },
        { "2 asks for light", QVariant::fromValue<uint>(2), ColorScheme::prefer_light },
        { "0 is no preference", QVariant::fromValue<uint>(0), ColorScheme::no_preference },
        { "a number the setting does not define", QVariant::fromValue<uint>(7), ColorScheme::no_preference },
        { "a signed number", QVariant::fromValue<int>(1), ColorScheme::prefer_dark },
        { "a text is no number", QVariant::fromValue(QStringLiteral("1")), ColorScheme::no_preference },
        { "no such setting", std::nullopt, ColorScheme::no_preference },
    };
    ASSERT_NO_FATAL_FAILURE(start_portal());
    for (int version : { 2, 1 }) {
        for (Row const& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", version " + std::to_string(version));
            portal.version = version;
            portal.reads = 0;
            heard.clear();
            set_scheme(row.value);
            start_watch();
            ASSERT_TRUE(wait_until([&] { return portal.reads == 1; })) << "the watch asks the portal once";
            // A change signalled after the answer arrives after it: once it is heard, the answer was taken.
            ColorScheme const marker = row.expected == ColorScheme::prefer_dark ? ColorScheme::prefer_light : ColorScheme::prefer_dark;
            set_scheme(QVariant::fromValue<uint>(marker == ColorScheme::prefer_dark ? 1 : 2));
            ASSERT_TRUE(wait_until([&] { return watch->current() == marker; }));
            std::vector<std::string> expected;
            if (row.expected != ColorScheme::no_preference)
                expected.push_back(name_of(row.expected));
            expected.push_back(name_of(marker));
            EXPECT_EQ(heard, expected);
        }
    }
}

TEST_F(PortalColorSchemeTest, EveryChangeOfTheSettingIsHeardAndNothingElse)
{
    set_scheme(QVariant::fromValue<uint>(2));
    ASSERT_NO_FATAL_FAILURE(start_portal());
    start_watch();
    ASSERT_TRUE(wait_until([&] { return watch->current() == ColorScheme::prefer_light; }));
    for (uint value : { 1u, 2u, 0u, 1u, 1u }) {
        set_scheme(QVariant::fromValue(value));
        // Other settings, and the same key in another namespace, are no colour scheme.
        portal.set(appearance, QStringLiteral("accent-color"), QVariant::fromValue<uint>(2));
        portal.set(QStringLiteral("org.gnome.desktop.interface"), color_scheme, QVariant::fromValue<uint>(2));
    }
    set_scheme(QVariant::fromValue<uint>(2));
    ASSERT_TRUE(wait_until([&] { return heard.size() >= 6; })) << heard.size() << " changes heard";
    EXPECT_EQ(heard, (std::vector<std::string> { "light", "dark", "light", "none", "dark", "light" }));
}

TEST_F(PortalColorSchemeTest, APortalThatComesLaterOrComesBackIsReadWhenItComes)
{
    start_watch();
    set_scheme(QVariant::fromValue<uint>(2));
    ASSERT_NO_FATAL_FAILURE(start_portal());
    ASSERT_TRUE(wait_until([&] { return watch->current() == ColorScheme::prefer_light; }));
    // Gone, the portal signals nothing: only reading it again when it is back tells its new scheme.
    portal.stop();
    set_scheme(QVariant::fromValue<uint>(1));
    ASSERT_NO_FATAL_FAILURE(start_portal());
    ASSERT_TRUE(wait_until([&] { return watch->current() == ColorScheme::prefer_dark; }));
    EXPECT_EQ(heard, (std::vector<std::string> { "light", "dark" }));
}

// The portal lives on this thread, so it receives the question only once the watch has given the
// thread back: a watch that waited for the answer at start would never see one.
TEST_F(PortalColorSchemeTest, StartingDoesNotWaitForAPortalThatDoesNotAnswer)
{
    portal.hold_answers = true;
    set_scheme(QVariant::fromValue<uint>(1));
    ASSERT_NO_FATAL_FAILURE(start_portal());
    start_watch();
    EXPECT_EQ(portal.reads, 0);
    EXPECT_EQ(watch->current(), ColorScheme::no_preference);
    ASSERT_TRUE(wait_until([&] { return portal.reads == 1; }));
    EXPECT_EQ(watch->current(), ColorScheme::no_preference);
    // Changes still reach it while the question waits.
    set_scheme(QVariant::fromValue<uint>(2));
    ASSERT_TRUE(wait_until([&] { return watch->current() == ColorScheme::prefer_light; }));
}

} // namespace
