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
#include <QWebEnginePage>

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

// What the page shown in `window` was told of its theme when its document started; empty when it
// has no bridge or does not answer within ten seconds.
std::string theme_at_start(ShellWindow& window)
{
    bool answered = false;
    std::string theme;
    window.page()->runJavaScript(QStringLiteral("window.__vorn ? window.__vorn.theme : null"), [&](QVariant const& value) {
        theme = value.toString().toStdString();
        answered = true;
    });
    pump_until([&] { return answered; }, "the page to tell its theme at start");
    return theme;
}

// Reloads the page of `window` and waits until the new document has loaded.
bool reload(ShellWindow& window)
{
    bool loaded = false;
    auto connection = QObject::connect(window.page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
    window.page()->triggerAction(QWebEnginePage::Reload);
    bool const done = pump_until([&] { return loaded; }, "the page to load again");
    QObject::disconnect(connection);
    return done;
}

// Last, since the looks stay with the shell: each window's page is drawn on its theme's background,
// each new document starts knowing its theme, and the native parts take the stated theme's palette
// where the desktop's own palette (light, off screen) is of the other theme.
TEST_F(WindowThemeTest, EachWindowTakesTheLookOfItsThemeForItsNextDocumentAndTheNativeParts)
{
    QColor const light_background(0xf4, 0xf1, 0xfb);
    QColor const dark_background(0x25, 0x21, 0x2f);
    QPalette light_palette(QColor(0xe0, 0xe0, 0xe0), QColor(0xf0, 0xf0, 0xf0));
    QPalette dark_palette(QColor(0x30, 0x30, 0x30), QColor(0x20, 0x20, 0x20));
    QColor const desktop_window = QApplication::palette().color(QPalette::Window);
    ASSERT_GE(desktop_window.lightness(), 128) << "the desktop's own palette is light off screen";
    MemoryColorScheme scheme;
    shell->follow_color_scheme(scheme);
    shell->set_theme_looks({ light_background, light_palette }, { dark_background, dark_palette });

    scheme.set(ColorScheme::prefer_dark);
    WindowDefinition late = context().windows.at(0);
    late.label = "chat-looks";
    late.focus = false;
    ShellWindow* opened = shell->create_window(late);
    ASSERT_TRUE(opened);
    bool loaded = false;
    QObject::connect(opened->page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
    ASSERT_TRUE(pump_until([&] { return loaded; }, "the window opened on the dark desktop to load"));
    EXPECT_EQ(theme_at_start(*opened), "dark") << "a window opened on a dark desktop starts dark";

    struct Step {
        ColorScheme scheme;
        char const* theme;
        QColor background;
        QColor palette_window; // the application's palette
    };
    Step const steps[] = {
        { ColorScheme::prefer_dark, "dark", dark_background, dark_palette.color(QPalette::Window) },
        { ColorScheme::prefer_light, "light", light_background, desktop_window },
        { ColorScheme::prefer_dark, "dark", dark_background, dark_palette.color(QPalette::Window) },
        { ColorScheme::no_preference, "light", light_background, desktop_window },
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.theme);
        scheme.set(step.scheme);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), step.palette_window);
        for (char const* label : { "buddy-list", "chat-x", "dialog-prefs", "chat-looks" }) {
            SCOPED_TRACE(label);
            ShellWindow* window = shell->find_window(label);
            ASSERT_TRUE(window);
            EXPECT_EQ(window->page()->backgroundColor(), step.background);
            EXPECT_EQ(window->look().theme, step.theme);
        }
        EXPECT_EQ(theme_of("chat-looks"), step.theme);
        ASSERT_TRUE(reload(*opened));
        EXPECT_EQ(theme_at_start(*opened), step.theme) << "the next document starts in the window's theme";
    }
    opened->destroy_window();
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
