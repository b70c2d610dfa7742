// The camera and microphone rule in real web views: which window and page the engine lets capture,
// every other feature refused, also to windows that share the call window's renderer; and the call
// window's close that a hung page cannot hold back.

#include "shell/app_scheme.h"
#include "shell/call_window.h"
#include "shell/window.h"
#include "test_pages.h"

#include <QApplication>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Asks for the window's close as a window manager does: WM_DELETE_WINDOW to the X window.
void close_as_window_manager(QWidget& window)
{
    // Opens a separate X connection to the display named by DISPLAY rather than borrowing Qt's,
    // and closes it at the end, so each call costs one connection.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // Looks an atom up by name and creates it if it is missing (only_if_exists is 0). A failed
    // lookup gives XCB_ATOM_NONE instead of dereferencing a null reply, and the reply is freed
    // either way.
    auto atom = [connection](char const* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    // Zero-initialized, so the unused fields and the remaining data words go out as 0. Format 32
    // means the payload is read as data32 words.
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    // The usual client-message shape for a close request: the type is WM_PROTOCOLS, the first word
    // names the protocol and the second carries the timestamp.
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has taken the message before this connection goes.
    xcb_generic_error_t* error = xcb_request_check(connection,
        xcb_send_event_checked(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&message)));
    // A null error means the server took the event. free on a null pointer does nothing, so the
    // pointer is freed without a check.
    EXPECT_EQ(error, nullptr) << "the X server refused the close message: error " << (error ? int(error->error_code) : 0);
    std::free(error);
    xcb_disconnect(connection);
}

// The tests that need a window manager's close skip themselves unless this holds. main picks the
// platform from DISPLAY.
bool on_x11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

struct CallWindowTest : ::testing::Test {
    QWebEngineProfile* profile = nullptr;

    void SetUp() override
    {
        // Parented to the application object, so each test's profile lives until the application
        // ends. No TearDown deletes it.
        profile = new QWebEngineProfile(qApp);
        // The same empty page at every path.
        profile->installUrlSchemeHandler(app_origin::scheme, new TestPages([](QString const&) { return QByteArray("<!doctype html><title>page</title>"); }, profile));
    }

    // A shown window of the shell with the label, on the page at `path`, once that page has loaded.
    QPointer<ShellWindow> open(std::string label, std::string path, bool resizable = true)
    {
        // The 320 by 240 size set here is the starting size that the resize test expects.
        WindowDefinition definition;
        definition.resizable = resizable;
        definition.label = std::move(label);
        definition.url = std::move(path);
        definition.width = 320;
        definition.height = 240;
        // The empty braces and a callback that ignores all its arguments fill the window's
        // remaining constructor parameters; no test looks at what the callback receives.
        auto* window = new ShellWindow(definition, profile, {}, [](auto&&...) {});
        bool loaded = false;
        // Connected before show() so a fast first load cannot finish unobserved. The flag is set
        // whether the load succeeded or failed.
        QObject::connect(window->page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
        window->show();
        // A timeout is recorded as a non-fatal failure and the window is still returned, so
        // callers only assert that the pointer is non-null.
        EXPECT_TRUE(spin_until([&] { return loaded; }, 20s)) << "waited for " << definition.url << " to load";
        // The QPointer turns null once the window object is deleted, which is what the tests poll
        // for after destroy_window().
        return window;
    }

    // Starts `script`, a promise of a text, and answers the text once it settled, or none after 20 s.
    static std::optional<std::string> run(ShellWindow& window, QString const& script)
    {
        // Wraps the script in a promise chain that stores String(result), or 'error ' plus the
        // rejection's name, in window.__answer. A refused getUserMedia, for example, ends as
        // "error NotAllowedError". __answer is cleared first so an earlier run's value cannot be
        // read back. The trailing 0 gives runJavaScript a plain value instead of a promise.
        window.page()->runJavaScript(QStringLiteral("window.__answer = undefined; Promise.resolve().then(() => %1)"
                                                    ".then(r => { window.__answer = String(r); }, e => { window.__answer = 'error ' + e.name; }); 0")
                                         .arg(script));
        // Polls outlive this call, so their answers go to a shared place.
        auto answer = std::make_shared<std::optional<std::string>>();
        // Each check sends a new read of window.__answer. Its callback arrives asynchronously, so
        // the answer can show up a few checks after the promise settled.
        spin_until([&] {
            window.page()->runJavaScript(QStringLiteral("window.__answer"), [answer](QVariant const& value) {
                // An unset __answer comes back as an invalid or null variant and is ignored, so
                // only a settled promise fills the answer.
                if (value.isValid() && !value.isNull())
                    *answer = value.toString().toStdString();
            });
            // spin_until's result is ignored: after 20 s without an answer the optional stays
            // empty and callers print "(no answer)".
            return answer->has_value();
        },
            20s);
        // Returns the value as it stands now. Reads still in flight may write to the shared
        // optional later, but nothing reads it again.
        return *answer;
    }
};

// Checks capture_allowed directly, without a web view. Only the exact label "call", on the app
// origin at path /call.html, asking for microphone, camera or both, gets true. A query and
// fragment do not matter (second row). Case, a trailing space, a trailing slash, a subfolder,
// another host, a port, user info, another scheme, an empty URL and an unparsable one are all
// refused, and so is desktop capture.
TEST(CaptureRuleTest, OnlyCaptureOfTheCallPageInTheCallWindowIsAllowed)
{
    using F = QWebEnginePage::Feature;
    struct Row {
        char const* label;
        char const* url;
        F feature;
        bool allowed;
    };
    Row const rows[] = {
        { "call", "vorn-app://localhost/call.html", F::MediaAudioCapture, true },
        { "call", "vorn-app://localhost/call.html?peer=ann&video=1#x", F::MediaVideoCapture, true },
        { "call", "vorn-app://localhost/call.html", F::MediaAudioVideoCapture, true },
        { "call", "vorn-app://localhost/call.html", F::DesktopVideoCapture, false },
        { "call", "vorn-app://localhost/call.html", F::DesktopAudioVideoCapture, false },
        { "call", "vorn-app://localhost/call.html", F::Geolocation, false },
        { "call", "vorn-app://localhost/call.html", F::Notifications, false },
        { "call", "vorn-app://localhost/call.html", F::MouseLock, false },
        { "chat-ann", "vorn-app://localhost/call.html", F::MediaAudioCapture, false },
        { "buddy-list", "vorn-app://localhost/call.html", F::MediaVideoCapture, false },
        { "Call", "vorn-app://localhost/call.html", F::MediaAudioCapture, false },
        { "call ", "vorn-app://localhost/call.html", F::MediaAudioCapture, false },
        { "call", "vorn-app://localhost/chat.html", F::MediaAudioCapture, false },
        { "call", "vorn-app://localhost/call.html/", F::MediaAudioCapture, false },
        { "call", "vorn-app://localhost/dir/call.html", F::MediaAudioCapture, false },
        { "call", "vorn-app://elsewhere/call.html", F::MediaAudioCapture, false },
        { "call", "vorn-app://localhost:8080/call.html", F::MediaAudioCapture, false },
        { "call", "vorn-app://user@localhost/call.html", F::MediaAudioCapture, false },
        { "call", "https://localhost/call.html", F::MediaAudioCapture, false },
        { "call", "vorn-media://localhost/call.html", F::MediaAudioCapture, false },
        { "call", "", F::MediaAudioCapture, false },
        { "call", "not a url at all", F::MediaAudioCapture, false },
    };
    for (auto const& row : rows) {
        // The feature is printed as its enum number so a failing row can be identified.
        SCOPED_TRACE(std::string(row.label) + " " + row.url + " " + std::to_string(static_cast<int>(row.feature)));
        EXPECT_EQ(capture_allowed(row.label, QUrl(QString::fromUtf8(row.url)), row.feature), row.allowed);
    }
}

// Each row opens a fresh window, runs one request and destroys the window before the next row.
// Every path serves the same empty page, so only the label and the URL decide. In the "moved" row
// pushState changes the URL before the request and the request is refused, so the check sees the
// page's current URL, not the one it loaded. Geolocation's error code 1 is the standard
// permission-denied code.
TEST_F(CallWindowTest, TheEngineGrantsCaptureToTheCallPageOnly)
{
    QString const microphone = QStringLiteral("navigator.mediaDevices.getUserMedia({ audio: true }).then(s => s.getTracks().map(t => t.kind).join('+'))");
    QString const camera = QStringLiteral("navigator.mediaDevices.getUserMedia({ video: true }).then(s => s.getTracks().map(t => t.kind).join('+'))");
    // The track kinds are sorted so the answer does not depend on the order of the tracks.
    QString const both = QStringLiteral("navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(s => s.getTracks().map(t => t.kind).sort().join('+'))");
    QString const notifications = QStringLiteral("Notification.requestPermission()");
    QString const geolocation = QStringLiteral("new Promise(ok => navigator.geolocation.getCurrentPosition(() => ok('located'), e => ok('geolocation error ' + e.code)))");
    // The comma operator runs pushState first and then the microphone request, all as one
    // expression, as run() requires.
    QString const moved = QStringLiteral("(history.pushState(null, '', '/elsewhere.html'), %1)").arg(microphone);
    struct Row {
        char const* label;
        char const* path;
        QString script;
        char const* answer;
    };
    Row const rows[] = {
        { "call", "call.html?peer=ann&video=1", microphone, "audio" },
        { "call", "call.html?peer=ann&video=1", camera, "video" },
        { "call", "call.html", both, "audio+video" },
        { "chat-ann", "call.html", microphone, "error NotAllowedError" },
        { "chat-ann", "chat.html?peer=ann", both, "error NotAllowedError" },
        { "dialog", "dialog.html", camera, "error NotAllowedError" },
        { "call", "chat.html", microphone, "error NotAllowedError" },
        { "call", "call.html", moved, "error NotAllowedError" },
        { "call", "call.html", notifications, "denied" },
        { "call", "call.html", geolocation, "geolocation error 1" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.label) + " " + row.path + " " + row.script.toStdString());
        QPointer<ShellWindow> window = open(row.label, row.path);
        ASSERT_TRUE(window);
        EXPECT_EQ(run(*window, row.script).value_or("(no answer)"), row.answer);
        window->destroy_window();
        // Waits until the window object is gone so that the next row's window never overlaps with
        // this one.
        ASSERT_TRUE(spin_until([&] { return window.isNull(); }, 10s)) << "waited for the window to go";
    }
}

// Three windows from one profile and origin must report the same non-zero render process id.
// Requests are then interleaved so the chat window asks both before and after the call window has
// taken its devices, and the per-window answer must not change.
TEST_F(CallWindowTest, WindowsShareOneRendererWhileCaptureStaysWithTheCallWindow)
{
    QString const microphone = QStringLiteral("navigator.mediaDevices.getUserMedia({ audio: true }).then(s => s.getTracks().map(t => t.kind).join('+'))");
    QString const both = QStringLiteral("navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(s => s.getTracks().map(t => t.kind).sort().join('+'))");
    QPointer<ShellWindow> call = open("call", "call.html?peer=ann&video=1");
    QPointer<ShellWindow> chat = open("chat-ann", "chat.html?peer=ann");
    QPointer<ShellWindow> dialog = open("dialog", "dialog.html");
    ASSERT_TRUE(call && chat && dialog);
    EXPECT_NE(call->page()->renderProcessPid(), 0);
    EXPECT_EQ(chat->page()->renderProcessPid(), call->page()->renderProcessPid()) << "the origin's windows share one renderer";
    EXPECT_EQ(dialog->page()->renderProcessPid(), call->page()->renderProcessPid()) << "the origin's windows share one renderer";
    // Asked in turn, before and after the call window holds its devices: each window gets its own answer.
    EXPECT_EQ(run(*chat, microphone).value_or("(no answer)"), "error NotAllowedError");
    EXPECT_EQ(run(*call, both).value_or("(no answer)"), "audio+video");
    EXPECT_EQ(run(*chat, microphone).value_or("(no answer)"), "error NotAllowedError");
    EXPECT_EQ(run(*dialog, both).value_or("(no answer)"), "error NotAllowedError");
    EXPECT_EQ(run(*call, microphone).value_or("(no answer)"), "audio");
    // Iterates over copies of the three QPointers and destroys each window.
    for (auto const& window : { call, chat, dialog })
        window->destroy_window();
    EXPECT_TRUE(spin_until([&] { return call.isNull() && chat.isNull() && dialog.isNull(); }, 10s)) << "waited for the windows to go";
}

// The buddy list stays open throughout, so the shared renderer stays alive while other windows
// open and close one after another. Each new window must read its own label from
// window.__vorn.label, including "dialog" and "chat-ann" reused after their first window is gone.
// At the end the staying window must still report its own label.
TEST_F(CallWindowTest, AWindowOpenedAfterOthersClosedRunsItsOwnBridgeInTheSharedRenderer)
{
    QPointer<ShellWindow> staying = open("buddy-list", "index.html");
    ASSERT_TRUE(staying);
    for (char const* label : { "chat-ann", "dialog", "call", "chat-bob", "dialog", "chat-ann" }) {
        SCOPED_TRACE(label);
        QPointer<ShellWindow> window = open(label, "chat.html?peer=ann");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->page()->renderProcessPid(), staying->page()->renderProcessPid());
        EXPECT_EQ(run(*window, QStringLiteral("window.__vorn.label")).value_or("(no answer)"), label);
        window->destroy_window();
        ASSERT_TRUE(spin_until([&] { return window.isNull(); }, 10s)) << "waited for the window to go";
    }
    EXPECT_EQ(run(*staying, QStringLiteral("window.__vorn.label")).value_or("(no answer)"), "buddy-list");
    staying->destroy_window();
    EXPECT_TRUE(spin_until([&] { return staying.isNull(); }, 10s)) << "waited for the window to go";
}

TEST_F(CallWindowTest, TheWindowManagersCloseReachesTheCallPageWhichKeepsItsWindow)
{
    if (!on_x11())
        GTEST_SKIP() << "needs an X display for the window manager's close";
    QPointer<ShellWindow> window = open("call", "call.html?peer=ann");
    ASSERT_TRUE(window);
    // The listener counts close events in window.__heard. The expression returns 'listening' so
    // the test knows the listener was registered. close_requested_event is the shell's name for
    // the event.
    ASSERT_EQ(run(*window, QStringLiteral("(window.__heard = 0, window.__vorn.listen('%1', () => window.__heard++), 'listening')")
                               .arg(QLatin1String(close_requested_event))),
        "listening");

    close_as_window_manager(*window);
    std::string heard;
    // heard keeps the last reading for the failure message. Every check is a full run() call,
    // which can itself wait up to 20 s.
    ASSERT_TRUE(spin_until([&] { return (heard = run(*window, QStringLiteral("window.__heard")).value_or("(no answer)")) == "1"; }, 10s))
        << "waited for the page to hear the close; it heard " << heard << ", the window is " << (window->isVisible() ? "shown" : "hidden");
    // Past the limit a page that runs its scripts still holds its window: it is asking the user.
    spin_until([] { return false; }, 4s);
    ASSERT_FALSE(window.isNull()) << "a responsive call page decides itself";
    EXPECT_TRUE(window->isVisible());

    window->destroy_window();
    EXPECT_TRUE(spin_until([&] { return window.isNull(); }, 10s)) << "waited for the page's own destroy to pass";
}

// The endless loop keeps the page from answering. The window must still exist right after the
// close, and must be gone within 15 s but not before 2.9 s. The 2.9 s bound leaves 100 ms of slack
// below three seconds.
TEST_F(CallWindowTest, AHungCallPageLosesItsWindowThreeSecondsAfterTheClose)
{
    if (!on_x11())
        GTEST_SKIP() << "needs an X display for the window manager's close";
    QPointer<ShellWindow> window = open("call", "call.html?peer=ann");
    ASSERT_TRUE(window);
    // The page hangs in this script; the close's probe comes after it on the same channel.
    window->page()->runJavaScript(QStringLiteral("for (;;) {}"));

    auto asked = std::chrono::steady_clock::now();
    close_as_window_manager(*window);
    ASSERT_FALSE(window.isNull()) << "held back at first";
    ASSERT_TRUE(spin_until([&] { return window.isNull(); }, 15s)) << "waited for the hung call window to be destroyed";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2900ms);
}

// A window not labelled "call" closes without waiting for its page.
TEST_F(CallWindowTest, OtherWindowsCloseAtOnce)
{
    if (!on_x11())
        GTEST_SKIP() << "needs an X display for the window manager's close";
    QPointer<ShellWindow> window = open("chat-ann", "chat.html?peer=ann");
    ASSERT_TRUE(window);
    close_as_window_manager(*window);
    EXPECT_TRUE(spin_until([&] { return window.isNull(); }, 10s)) << "waited for the conversation window to close";
}

// Opened with resizable false. resize_logical still changes the size, and the maximum size moves
// with it, so the window stays fixed for the user at each new size. Going back to 320 by 240 shows
// that the size can shrink again as well.
TEST_F(CallWindowTest, ThePageResizesAWindowTheUserCannotResize)
{
    QPointer<ShellWindow> window = open("call", "call.html?peer=ann", false);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(320, 240));
    window->resize_logical(520, 520);
    EXPECT_EQ(window->size(), QSize(520, 520));
    EXPECT_EQ(window->maximumSize(), QSize(520, 520)) << "still not resizable by the user";
    window->resize_logical(320, 240);
    EXPECT_EQ(window->size(), QSize(320, 240));
    window->destroy_window();
    EXPECT_TRUE(spin_until([&] { return window.isNull(); }, 10s)) << "waited for the window to go";
}

} // namespace

// Environment variables are set before QApplication is built, and register_url_schemes and
// add_web_engine_switches run before it too. QApplication removes the Qt arguments from argv
// before InitGoogleTest reads what is left.
int main(int argc, char** argv)
{
    // On the X display when there is one (the window manager's close needs it), else off screen, so
    // that listing the cases needs no display. The engine's fake capture devices; the web engine as
    // root in tests. No fake consent switch: every request must reach the shell's own answer.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --use-fake-device-for-media-stream");
    register_url_schemes({});
    add_web_engine_switches();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
