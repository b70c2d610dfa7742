// The windows' theme following the desktop's colour scheme: what the theme getter answers and what
// each window's page hears, on real windows of the shell; from a test double, and from a stand-in
// desktop portal on the test's private session bus.

#include "platform/color_scheme.h"
#include "platform/memory/color_scheme_memory.h"
#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/shell.h"
#include "fake_portal.h"
#include "temp_dir.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPalette>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using json = nlohmann::json;

namespace {

char const* const labels[] = { "buddy-list", "chat-x", "dialog-prefs" };

AppContext const& context()
{
    static AppContext const built = std::move(*generate_context(generated_context_data()));
    return built;
}

// Runs the event loop until `done` holds; fails the test naming `what` when ten seconds pass first.
bool pump_until(std::function<bool()> const& done, char const* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10'000) {
            ADD_FAILURE() << "timed out waiting for " << what;
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The theme changes each window's page has heard, by label.
class ThemeLog final : public QObject {
public:
    std::map<std::string, std::vector<std::string>> heard;

    explicit ThemeLog(Shell& shell)
    {
        for (char const* label : labels) {
            connect(shell.find_window(label)->endpoint(), &BridgeEndpoint::event, this, [this, label](QString const& message) {
                json event = json::parse(message.toStdString());
                if (event["event"] == theme_changed_event)
                    heard[label].push_back(event["payload"].get<std::string>());
            });
        }
    }

    // Whether every window has heard exactly these changes.
    bool every_window_heard(std::vector<std::string> const& themes) const
    {
        for (char const* label : labels) {
            auto found = heard.find(label);
            if ((found == heard.end() ? std::vector<std::string>() : found->second) != themes)
                return false;
        }
        return true;
    }
};

// One shell for the whole program: the web engine does not take a second profile of the same name
// while the first one's pages are still going away. Each case leaves it following no stated scheme,
// with the palette it had.
class WindowThemeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        shell = new Shell(context(), folder->path());
        WindowDefinition definition = context().windows.at(0);
        for (char const* label : labels) {
            definition.label = label;
            definition.focus = false;
            shell->create_window(definition);
        }
    }
    static void TearDownTestSuite()
    {
        delete shell;
        delete folder;
    }

    void TearDown() override
    {
        shell->follow_color_scheme(nothing_stated);
        QApplication::setPalette(palette);
        // The changes this makes reach the pages now, not in the next case.
        QCoreApplication::sendPostedEvents();
    }

    // The theme getter's answer to the page of `label`.
    json theme_of(std::string const& label)
    {
        json answer = "(no answer)";
        shell->dispatcher().dispatch({ label, true }, "plugin:window|theme", json::object(),
            Reply([&answer](bool ok, json value) { answer = ok ? std::move(value) : json("refused: " + value.dump()); }));
        return answer;
    }

    std::vector<json> themes_of_every_window()
    {
        std::vector<json> themes;
        for (char const* label : labels)
            themes.push_back(theme_of(label));
        return themes;
    }

    static inline TempDir* folder = nullptr;
    static inline Shell* shell = nullptr;
    MemoryColorScheme nothing_stated;
    QPalette const palette = QApplication::palette();
};

TEST_F(WindowThemeTest, EachWindowTakesTheDesktopsSchemeAndHearsEachChangeOfItsTheme)
{
    MemoryColorScheme scheme;
    ThemeLog log(*shell);
    shell->follow_color_scheme(scheme);
    // Off screen the palette is light: without a stated scheme the windows are light, as before.
    EXPECT_EQ(theme_of("chat-x"), "light");

    struct Step {
        ColorScheme scheme;
        char const* theme;
        std::vector<std::string> heard; // by every window, from the start
    };
    Step const steps[] = {
        { ColorScheme::prefer_dark, "dark", { "dark" } },
        { ColorScheme::prefer_light, "light", { "dark", "light" } },
        { ColorScheme::no_preference, "light", { "dark", "light" } },
        { ColorScheme::prefer_dark, "dark", { "dark", "light", "dark" } },
        { ColorScheme::no_preference, "light", { "dark", "light", "dark", "light" } },
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.theme);
        scheme.set(step.scheme);
        EXPECT_EQ(themes_of_every_window(), std::vector<json>(std::size(labels), step.theme));
        ASSERT_TRUE(pump_until([&] { return log.every_window_heard(step.heard); }, "the windows' theme changes"));
    }

    // A window opened later asks; it has heard nothing.
    scheme.set(ColorScheme::prefer_dark);
    WindowDefinition late = context().windows.at(0);
    late.label = "chat-late";
    late.focus = false;
    ASSERT_TRUE(shell->create_window(late));
    EXPECT_EQ(theme_of("chat-late"), "dark");
}

TEST_F(WindowThemeTest, AStatedSchemeGoesBeforeThePalette)
{
    MemoryColorScheme scheme;
    shell->follow_color_scheme(scheme);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 34));
    QApplication::setPalette(dark);
    // The windows take the application's palette from a posted event.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(theme_of("chat-x"), "dark") << "no stated scheme: the palette tells";
    scheme.set(ColorScheme::prefer_light);
    EXPECT_EQ(theme_of("chat-x"), "light");
    scheme.set(ColorScheme::prefer_dark);
    EXPECT_EQ(theme_of("chat-x"), "dark");
}

TEST_F(WindowThemeTest, ThePortalsSchemeReachesEveryWindowAsItChanges)
{
    QDBusConnection portal_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    ASSERT_TRUE(portal_bus.isConnected()) << "the test runs in a private session bus";
    FakePortal portal;
    // Debian 12's portal offers the first version of the interface, without ReadOne.
    portal.version = 1;
    QString const appearance = QStringLiteral("org.freedesktop.appearance");
    QString const key = QStringLiteral("color-scheme");
    portal.set(appearance, key, QVariant::fromValue<uint>(1));
    ASSERT_TRUE(portal.start(portal_bus));

    ThemeLog log(*shell);
    auto watch = make_portal_color_scheme();
    shell->follow_color_scheme(*watch);
    ASSERT_TRUE(pump_until([&] { return log.every_window_heard({ "dark" }); }, "the dark scheme read at start"));
    EXPECT_EQ(themes_of_every_window(), std::vector<json>(std::size(labels), "dark"));

    std::vector<std::string> heard { "dark" };
    for (auto [value, theme] : { std::pair(2u, "light"), std::pair(1u, "dark"), std::pair(0u, "light") }) {
        SCOPED_TRACE(value);
        portal.set(appearance, key, QVariant::fromValue(value));
        heard.push_back(theme);
        ASSERT_TRUE(pump_until([&] { return log.every_window_heard(heard); }, "the changed scheme at every window"));
        EXPECT_EQ(themes_of_every_window(), std::vector<json>(std::size(labels), theme));
    }

    // The shell outlives the watch: it follows another one before the watch goes.
    shell->follow_color_scheme(nothing_stated);
    watch.reset();
    portal.stop();
    QDBusConnection::disconnectFromBus(portal_bus.name());
}

} // namespace

int main(int argc, char** argv)
{
    // Off screen, so that listing and running the cases needs no display; the web engine as root in tests.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    register_url_schemes({});
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
