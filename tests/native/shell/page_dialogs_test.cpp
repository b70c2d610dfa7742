// The dialogs a page asks for, in real web views: alert, confirm and prompt as the application's own
// (its name as the title, the page's text as plain text, the page's theme), their answers back in
// the page; the file chooser opening in the user's pictures folder with what the input accepts and
// its columns whole; and where that folder is.

#include "shell/app_scheme.h"
#include "shell/page.h"
#include "shell/pictures_folder.h"
#include "shell/window.h"
#include "temp_dir.h"
#include "test_pages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A file input filling the page at file.html (multiple at files.html); a bare page elsewhere.
QByteArray page_at(QString const& path)
{
    // Serves each path the profile requests. At file.html and files.html, a file input accepting
    // PNG, JPEG and .webp fills the page. When the chosen files change, their names are stored
    // comma-joined in window.__files, which stays undefined until a choice is made.
    QByteArray page = "<!doctype html><title>Some page title</title>";
    if (path == QStringLiteral("/file.html") || path == QStringLiteral("/files.html")) {
        // With no margins and every size at 100%, the input covers the whole view, so a click at
        // the middle lands on it.
        page += "<style>html, body, input { margin: 0; width: 100%; height: 100%; }</style><input type=file accept=\"image/png,image/jpeg,.webp\"";
        page += path == QStringLiteral("/files.html") ? " multiple>" : ">";
        page += "<script>document.querySelector('input').onchange = e => { window.__files = [...e.target.files].map(f => f.name).join(','); };</script>";
    }
    return page;
}

// The first shown dialog of type D among the top-level widgets.
template<typename D>
D* shown_dialog()
{
    // A dialog with a parent window is still a window of its own, so it is listed among the
    // top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<D*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Waits, in whatever event loop runs, for a shown dialog of type D and hands it to `act` once.
// `seen()` tells whether it came.
template<typename D>
class DialogWatch {
public:
    // Polls every 20 ms with a timer owned by the application, not by any event loop the test code
    // runs. The timer keeps firing inside the nested loop of a dialog that blocks the test, which
    // is where the dialog has to be answered. The flag lives in shared storage, and the timer's
    // lambda holds its own reference to it.
    explicit DialogWatch(std::function<void(D&)> act)
        : m_seen(std::make_shared<bool>(false))
    {
        auto* timer = new QTimer(qApp);
        m_timer = timer;
        // The 20-second deadline counts from when the watch is made, not from the first tick.
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, act = std::move(act), seen = m_seen] {
            D* dialog = shown_dialog<D>();
            // A dialog of another type could still be open at the deadline. Rejecting it ends its
            // nested loop, so the test fails instead of hanging.
            if (!dialog && std::chrono::steady_clock::now() > deadline) {
                // Another dialog would hold the test in its event loop for good.
                timer->stop();
                QDialog* other = shown_dialog<QDialog>();
                ADD_FAILURE() << "waited 20 s for the dialog; " << (other ? "closed another one: " + std::string(other->metaObject()->className()) : "none came");
                if (other)
                    other->reject();
                return;
            }
            if (!dialog)
                return;
            // The timer stops before act runs. The act may itself run events, as the file
            // chooser's does, and a tick during that time would find the same dialog and call act
            // again.
            timer->stop();
            *seen = true;
            act(*dialog);
            // The timer deletes itself later, because it is still inside its own timeout handler.
            timer->deleteLater();
            // A dialog the act left open would hold the test in its event loop for good.
            QTimer::singleShot(10s, dialog, [dialog] {
                ADD_FAILURE() << "the dialog stayed open after it was answered";
                static_cast<QDialog*>(dialog)->reject();
            });
        });
        timer->start(20);
    }
    // The QPointer is null once the timer has deleted itself, so only a watch that never saw its
    // dialog removes the timer here.
    ~DialogWatch()
    {
        if (m_timer)
            m_timer->deleteLater();
    }
    bool seen() const { return *m_seen; }

private:
    std::shared_ptr<bool> m_seen;
    QPointer<QTimer> m_timer;
};

// The contrast ratio of two colours, as text is measured against its background.
double contrast(QColor const& a, QColor const& b)
{
    // Computes relative luminance from the sRGB channels, then the ratio used for text contrast.
    // Black against white, for example, gives (1 + 0.05) / (0 + 0.05) = 21.
    auto luminance = [](QColor const& colour) {
        // Linearises one gamma-encoded channel in the range 0 to 1. Small values use the straight
        // segment, and the rest use the power curve.
        auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    double const first = luminance(a);
    double const second = luminance(b);
    // Putting the lighter colour over the darker makes the order of the arguments irrelevant. The
    // result runs from 1, for equal colours, up to 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

bool dark(QWidget const& widget)
{
    // Lightness runs from 0 to 255, so any window colour below the midpoint counts as dark.
    return widget.palette().color(QPalette::Window).lightness() < 128;
}

// Each test gets a new profile whose app scheme is served by page_at, so no state in one page
// carries into the next test.
struct PageDialogsTest : ::testing::Test {
    QWebEngineProfile* profile = nullptr;

    void SetUp() override
    {
        // The profile is owned by the application but deleted explicitly in TearDown. The scheme
        // handler is parented to the profile and goes with it.
        profile = new QWebEngineProfile(qApp);
        profile->installUrlSchemeHandler(app_origin::scheme, new TestPages(page_at, profile));
    }
    void TearDown() override
    {
        delete profile;
    }

    // A shown window of the shell on the page at `path`, its dialogs titled "Vorn Messenger", once
    // that page has loaded and its bridge is there.
    QPointer<ShellWindow> open(std::string path)
    {
        WindowDefinition definition;
        definition.label = "buddy-list";
        definition.url = std::move(path);
        definition.width = 360;
        definition.height = 300;
        // The window is given no extra options and a callback that does nothing.
        auto* window = new ShellWindow(definition, profile, {}, [](auto&&...) {});
        // The title is set before the window is shown, so even the first dialog the page opens
        // carries it.
        window->page()->set_dialog_title(QStringLiteral("Vorn Messenger"));
        bool loaded = false;
        QObject::connect(window->page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
        window->show();
        // The window is returned even when loading fails, so each caller checks the pointer with
        // ASSERT_TRUE before using it.
        EXPECT_TRUE(spin_until([&] { return loaded; }, 20s)) << "waited for " << definition.url << " to load";
        EXPECT_EQ(run(*window, QStringLiteral("typeof window.__vorn")), "object") << "the bridge is in the page";
        return window;
    }

    // Runs `script` in the page and answers its value as text once it came, or none after 20 s.
    static std::optional<std::string> run(ShellWindow& window, QString const& script)
    {
        // The answer is held in shared storage, so a callback arriving after the 20 s wait writes
        // to live memory and not to a returned local.
        auto answer = std::make_shared<std::optional<std::string>>();
        // Wrapping the script in String() makes every result arrive as text. confirm's false
        // becomes "false", and an undefined result becomes "undefined".
        window.page()->runJavaScript(QStringLiteral("String(%1)").arg(script), [answer](QVariant const& value) {
            *answer = value.isValid() ? value.toString().toStdString() : "(no value)";
        });
        spin_until([&] { return answer->has_value(); }, 20s);
        // An empty optional means no answer came within the time.
        return *answer;
    }

    static void close(QPointer<ShellWindow>& window)
    {
        // The window's QPointer becomes null only once the object is actually deleted, which may
        // happen later in the event loop.
        window->destroy_window();
        EXPECT_TRUE(spin_until([&] { return window.isNull(); }, 10s)) << "waited for the window to go";
    }
};

// Records what a dialog showed while it was open, because the dialog may be gone by the time the
// test checks.
struct Seen {
    std::string title;
    std::string text;
    Qt::TextFormat format = Qt::AutoText;
    bool dark = false;
    bool over_window = false;
    Qt::WindowModality modality = Qt::NonModal;
};

// The text and its format are passed in because a message box and an input dialog keep their text
// in different places. over_window is true only when the shell window is the dialog's parent.
Seen look_at(QDialog& dialog, QString text, Qt::TextFormat format, ShellWindow const& window)
{
    return { dialog.windowTitle().toStdString(), text.toStdString(), format, dark(dialog), dialog.parentWidget() == &window, dialog.windowModality() };
}

TEST_F(PageDialogsTest, ConfirmAndAlertAreTheApplicationsOwnAndConfirmAnswersThePage)
{
    QPointer<ShellWindow> window = open("index.html");
    ASSERT_TRUE(window);
    // The question carries markup and an ampersand. The dialog must show it exactly as given,
    // which proves it is not read as rich text.
    QString const question = QStringLiteral("Remove <b>Bob</b> & co from your Messenger List?");
    struct Row {
        char const* what;
        QMessageBox::StandardButton press;
        char const* answer;
    };
    Row const rows[] = {
        { "OK says yes", QMessageBox::Ok, "true" },
        { "Cancel says no", QMessageBox::Cancel, "false" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        Seen seen;
        // The watch is made before the script runs. confirm blocks the page until it is answered,
        // so the dialog appears inside run's wait, and the watch answers it there.
        DialogWatch<QMessageBox> watch([&](QMessageBox& box) {
            seen = look_at(box, box.text(), box.textFormat(), *window);
            box.button(row.press)->click();
        });
        // String(confirm(...)) reaches the test as "true" or "false".
        EXPECT_EQ(run(*window, QStringLiteral("confirm(%1)").arg(QStringLiteral("'Remove <b>Bob</b> & co from your Messenger List?'"))).value_or("(no answer)"), row.answer);
        ASSERT_TRUE(watch.seen()) << "no confirmation was shown";
        EXPECT_EQ(seen.title, "Vorn Messenger");
        // The title must not contain the app scheme, which would reveal the page's address.
        EXPECT_EQ(seen.title.find("vorn-app"), std::string::npos) << "no address in the title";
        EXPECT_EQ(seen.text, question.toStdString());
        EXPECT_EQ(seen.format, Qt::PlainText) << "the page's text is never read as markup";
        EXPECT_TRUE(seen.over_window);
        EXPECT_EQ(seen.modality, Qt::WindowModal);
    }

    Seen seen;
    DialogWatch<QMessageBox> watch([&](QMessageBox& box) {
        seen = look_at(box, box.text(), box.textFormat(), *window);
        box.button(QMessageBox::Ok)->click();
    });
    // alert returns nothing, so the page's value arrives as "undefined".
    EXPECT_EQ(run(*window, QStringLiteral("alert('Saved.')")).value_or("(no answer)"), "undefined");
    ASSERT_TRUE(watch.seen()) << "no alert was shown";
    EXPECT_EQ(seen.title, "Vorn Messenger");
    EXPECT_EQ(seen.text, "Saved.");
    EXPECT_TRUE(seen.over_window);
    close(window);
}

TEST_F(PageDialogsTest, PromptAnswersTheTypedTextOrNothing)
{
    QPointer<ShellWindow> window = open("index.html");
    ASSERT_TRUE(window);
    struct Row {
        char const* what;
        // A null QString means the default is accepted unchanged, while an empty one clears the
        // field.
        std::optional<QString> typed; // none: cancelled
        char const* answer;
    };
    // Accepting without typing returns the default exactly, markup included. Accepting an empty
    // field returns "" rather than null, and cancelling returns null.
    Row const rows[] = {
        { "the text as given", QString(), "Old <i>name</i>" },
        { "typed over", QStringLiteral("Best friends \u2728"), "Best friends \u2728" },
        { "typed empty", QStringLiteral(""), "" },
        { "cancelled", std::nullopt, "null" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        Seen seen;
        DialogWatch<QInputDialog> watch([&](QInputDialog& dialog) {
            // The prompt's question sits in the input dialog's label. Without a label the text is
            // left empty, so the comparison fails.
            QLabel const* label = dialog.findChild<QLabel*>();
            seen = look_at(dialog, label ? label->text() : QString(), label ? label->textFormat() : Qt::AutoText, *window);
            if (!row.typed) {
                dialog.reject();
                return;
            }
            // A null typed value leaves the default in the field.
            if (!row.typed->isNull())
                dialog.setTextValue(*row.typed);
            dialog.accept();
        });
        // Both the question and the default contain markup, and both must come back literally.
        EXPECT_EQ(run(*window, QStringLiteral("prompt('New group for <b>Bob</b>:', 'Old <i>name</i>')")).value_or("(no answer)"), row.answer);
        ASSERT_TRUE(watch.seen()) << "no prompt was shown";
        EXPECT_EQ(seen.title, "Vorn Messenger");
        EXPECT_EQ(seen.text, "New group for <b>Bob</b>:");
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_TRUE(seen.over_window);
        EXPECT_EQ(seen.modality, Qt::WindowModal);
    }
    close(window);
}

// The questions the pages ask through the shell: every window's page shares one page process, which
// the engine's own confirm and prompt stop until answered. These leave the page running while open and
// answer once, when the user does, or as cancelled when the window goes first.
TEST_F(PageDialogsTest, QuestionsAskedLaterLeaveThePageRunningAndAnswerOnce)
{
    QPointer<ShellWindow> window = open("index.html");
    ASSERT_TRUE(window);
    struct Row {
        char const* what;
        bool prompt;
        // A row without an answer ends the question by closing the window or giving it a new page.
        std::function<void(QDialog&)> answer; // none: the window closes under the open question, or its page goes
        char const* answered;
        // An empty text names no yes button, so the dialog falls back to "OK".
        char const* accept = ""; // the page's words for the yes button
        char const* yes_says = "OK";
        bool new_page = false; // without an answer: the window is given a new page (the page process died)
    };
    // Returns an answer that clicks the given standard button on the message box.
    auto press = [](QMessageBox::StandardButton button) { return [button](QDialog& box) { static_cast<QMessageBox&>(box).button(button)->click(); }; };
    Row const rows[] = {
        { "a confirmation answered yes", false, press(QMessageBox::Ok), "true", "Remove", "Remove" },
        { "a confirmation cancelled", false, press(QMessageBox::Cancel), "false", "Clear", "Clear" },
        { "a confirmation that names no answer", false, press(QMessageBox::Ok), "true" },
        { "a prompt typed in", true, [](QDialog& dialog) {
              static_cast<QInputDialog&>(dialog).setTextValue(QStringLiteral("Old friends"));
              dialog.accept();
          }, "Old friends", "Create", "Create" },
        { "a prompt cancelled", true, [](QDialog& dialog) { dialog.reject(); }, "(none)", "Create", "Create" },
        { "a confirmation whose window closes", false, nullptr, "false", "Ignore", "Ignore" },
        // The new page knows nothing of the question: it must not stay over it, and its yes must not be
        // taken for the old page's.
        { "a confirmation whose page is given anew", false, nullptr, "false", "Remove", "Remove", true },
        { "a prompt whose page is given anew", true, nullptr, "(none)", "Create", "Create", true },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows that close the window leave it null, so the next row opens a new one.
        if (!window)
            window = open("index.html");
        std::vector<std::string> answers;
        if (row.prompt) {
            // The arguments are the question, an empty default, the yes button's text and the
            // callback. The callback receives the typed text, or nothing when the prompt is
            // cancelled.
            window->page()->prompt_later(QStringLiteral("New group <b>name</b>"), QString(), QString::fromUtf8(row.accept),
                [&answers](std::optional<QString> typed) { answers.push_back(typed ? typed->toStdString() : "(none)"); });
        } else {
            window->page()->confirm_later(QStringLiteral("Remove <b>Bob</b>?"), QString::fromUtf8(row.accept), [&answers](bool yes) { answers.push_back(yes ? "true" : "false"); });
        }
        QDialog* dialog = nullptr;
        // These questions do not block the page, so the test waits in its own loop for the dialog
        // to show, and no watch is needed.
        ASSERT_TRUE(spin_until([&] { return (dialog = shown_dialog<QDialog>()) != nullptr; }, 20s)) << "no question was shown";
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Vorn Messenger"));
        EXPECT_EQ(dialog->parentWidget(), window.data());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        // Its yes says what it does; the other button is Cancel, and at first the yes has the focus.
        QStringList buttons;
        QString focused;
        // Only visible buttons are counted, and mnemonic ampersands are stripped. In a prompt the
        // focus sits in the text field, so the default button, which Return presses, stands in for
        // the focused one.
        for (QPushButton const* button : dialog->findChildren<QPushButton*>()) {
            if (button->isVisible())
                buttons.append(button->text().remove(u'&'));
            if (button == dialog->focusWidget() || (row.prompt && button->isDefault()))
                focused = button->text().remove(u'&');
        }
        // Both lists are sorted, so the platform's button order does not matter.
        buttons.sort();
        QStringList expected { QString::fromUtf8(row.yes_says), QStringLiteral("Cancel") };
        expected.sort();
        EXPECT_EQ(buttons.join(u',').toStdString(), expected.join(u',').toStdString());
        EXPECT_EQ(focused.toStdString(), row.yes_says) << "Return answers yes";
        // The page goes on while the question is open, and nothing is answered yet.
        EXPECT_EQ(run(*window, QStringLiteral("6 * 7")).value_or("(no answer)"), "42");
        EXPECT_TRUE(answers.empty());
        // The question is either answered, cut off by a new page, or cut off by closing the
        // window.
        if (row.answer) {
            row.answer(*dialog);
        } else if (row.new_page) {
            window->renew_page();
        } else {
            close(window);
        }
        // The wait ends only once an answer has come and no dialog is left on screen.
        EXPECT_TRUE(spin_until([&] { return !answers.empty() && !shown_dialog<QDialog>(); }, 10s)) << "waited for the answer";
        // Past what a second answer would need.
        spin_until([] { return false; }, 200ms);
        // Each question must be answered exactly once. A question that is cut off answers as
        // cancelled: false, or none for a prompt.
        EXPECT_EQ(answers, std::vector<std::string> { row.answered });
    }
    // The window is null when the last row closed it.
    if (window)
        close(window);
}

TEST_F(PageDialogsTest, DialogsTakeTheThemeTheDocumentShows)
{
    QPointer<ShellWindow> window = open("index.html");
    ASSERT_TRUE(window);
    // With no theme on the document, dialogs follow the window's own palette, so that row expects
    // the window's darkness.
    bool const window_dark = dark(*window);
    struct Row {
        char const* theme; // null: the document shows none
        bool dark;
    };
    // "dark" comes again after "light" to check the switch back. "vanilla" is not dark, so it
    // counts as light.
    Row const rows[] = { { "dark", true }, { "light", false }, { "dark", true }, { "vanilla", false }, { nullptr, window_dark } };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.theme ? row.theme : "none");
        QString const set = row.theme ? QStringLiteral("document.documentElement.dataset.theme = '%1'").arg(QLatin1String(row.theme))
                                      : QStringLiteral("delete document.documentElement.dataset.theme");
        // The assertion checks only that the script ran and answered. Its value is irrelevant.
        ASSERT_TRUE(run(*window, set));
        // The theme reaches the shell beside the page's own traffic; a dialog opened after it shows it.
        ASSERT_TRUE(spin_until([&] { return window->page()->dark_dialogs() == row.dark; }, 10s)) << "waited for the shell to hear the theme";
        std::optional<bool> dialog_dark;
        double text_contrast = 0;
        DialogWatch<QMessageBox> watch([&](QMessageBox& box) {
            dialog_dark = dark(box);
            // The contrast stays 0 unless the label with the question is found, so a missing label
            // also fails the 4.5 check.
            for (QLabel const* label : box.findChildren<QLabel*>()) {
                if (label->text() == QStringLiteral("Sure?"))
                    text_contrast = contrast(label->palette().color(label->foregroundRole()), box.palette().color(QPalette::Window));
            }
            box.button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(run(*window, QStringLiteral("confirm('Sure?')")).value_or("(no answer)"), "true");
        EXPECT_EQ(dialog_dark, row.dark);
        // 4.5 to 1 is the usual minimum contrast for normal-size text.
        EXPECT_GE(text_contrast, 4.5) << "the question's text is read against its dialog";
    }
    close(window);
}

// A press and a release of the left button at the middle of the page, as the user gives them.
void click_page(ShellWindow& window)
{
    // The web view passes input to its focus proxy when it has one, so the click goes there and
    // falls back to the view.
    QWidget* target = window.view()->focusProxy() ? window.view()->focusProxy() : window.view();
    QPointF const at(target->width() / 2.0, target->height() / 2.0);
    for (auto type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        // The press carries the left button among the held buttons. The release carries none,
        // because the button is up afterwards.
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the events at once, in order.
        QCoreApplication::sendEvent(target, &event);
    }
}

TEST_F(PageDialogsTest, TheFileChooserOpensInThePicturesFolderWithThePagesFilterAndWholeColumns)
{
    TempDir home;
    // The folder name contains a space, which the path must survive.
    fs::path const pictures = home.path() / "My Pictures";
    fs::create_directories(pictures);
    // Four pictures and one text file, so the filter must hide exactly one file.
    for (char const* name : { "beach.png", "cat.jpg", "dog.webp", "notes.txt", "a-rather-long-name-for-a-picture-of-a-sunset.jpeg" })
        std::ofstream(pictures / name) << "x";
    // The environment names the pictures folder, which exists, so the chooser is expected to open
    // there.
    qputenv("XDG_PICTURES_DIR", QByteArray::fromStdString(pictures.string()));
    struct Row {
        char const* page;
        QFileDialog::FileMode mode;
        QStringList choose;
        char const* files;
    };
    // A row that chooses nothing rejects the chooser, so the page's value stays "undefined".
    Row const rows[] = {
        { "file.html", QFileDialog::ExistingFile, { QStringLiteral("cat.jpg") }, "cat.jpg" },
        { "files.html", QFileDialog::ExistingFiles, { QStringLiteral("beach.png"), QStringLiteral("dog.webp") }, "beach.png,dog.webp" },
        { "file.html", QFileDialog::ExistingFile, {}, "undefined" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.page) + " " + row.files);
        QPointer<ShellWindow> window = open(row.page);
        ASSERT_TRUE(window);
        std::optional<std::string> folder;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QStringList filters;
        QStringList listed;
        // A chooser without a tree view or model keeps this text, so the empty-columns check
        // fails.
        std::string columns = "(not looked at)";
        DialogWatch<QFileDialog> watch([&](QFileDialog& dialog) {
            folder = dialog.directory().absolutePath().toStdString();
            mode = dialog.fileMode();
            filters = dialog.nameFilters();
            // Once the folder is read and drawn, each column is at least as wide as what it shows, and
            // all of them fit in the list.
            auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
            auto* model = dialog.findChild<QFileSystemModel*>();
            QAbstractItemView const* list = tree;
            if (tree && model) {
                // The file system model reads the folder in the background, so the test waits for
                // at least the four pictures before listing rows.
                spin_until([&] { return model->rowCount(tree->rootIndex()) >= 4; }, 10s);
                for (int at = 0; at < model->rowCount(tree->rootIndex()); ++at)
                    listed.append(model->index(at, 0, tree->rootIndex()).data().toString());
                listed.sort();
                // A column is cut when its section is narrower than what its content needs. The
                // last section's right edge must also lie within the visible list. The test polls
                // because the header settles after the folder is drawn.
                spin_until([&] {
                    QHeaderView const* header = tree->header();
                    columns.clear();
                    for (int column = 0; column < header->count(); ++column) {
                        if (header->sectionSize(column) < list->sizeHintForColumn(column))
                            columns += " column " + std::to_string(column) + " cut to " + std::to_string(header->sectionSize(column)) + " of " + std::to_string(list->sizeHintForColumn(column));
                    }
                    int const right = header->sectionViewportPosition(header->count() - 1) + header->sectionSize(header->count() - 1);
                    if (right > tree->viewport()->width())
                        columns += " the last column ends at " + std::to_string(right) + " in a list " + std::to_string(tree->viewport()->width()) + " wide";
                    return columns.empty();
                },
                    5s);
            }
            // Files chosen in another folder would not be found there.
            if (row.choose.isEmpty() || folder != pictures.string()) {
                // The chooser is rejected, so the page receives no files.
                static_cast<QDialog&>(dialog).reject();
                return;
            }
            // Chosen as the user types them into the file name box.
            QStringList quoted;
            for (QString const& name : row.choose)
                quoted.append(row.choose.size() > 1 ? u'"' + name + u'"' : name);
            auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(typed) << "the chooser has no file name box";
            typed->setText(quoted.join(u' '));
            static_cast<QDialog&>(dialog).accept();
        });
        click_page(*window);
        // The watch reports the chooser once the click has opened it. Its act has run by then.
        ASSERT_TRUE(spin_until([&] { return watch.seen(); }, 20s)) << "waited for the file chooser";
        EXPECT_EQ(folder, pictures.string());
        EXPECT_EQ(mode, row.mode);
        ASSERT_EQ(filters.size(), 1);
        // image/png yields *.png, image/jpeg yields *.jpg and *.jpeg, and .webp yields *.webp, all
        // in the one filter.
        for (char const* pattern : { "*.png", "*.jpg", "*.jpeg", "*.webp" })
            EXPECT_TRUE(filters[0].contains(QLatin1String(pattern))) << filters[0].toStdString() << " lacks " << pattern;
        EXPECT_FALSE(filters[0].contains(QStringLiteral("*.txt")));
        EXPECT_EQ(listed.join(u',').toStdString(), "a-rather-long-name-for-a-picture-of-a-sunset.jpeg,beach.png,cat.jpg,dog.webp") << "the pictures only";
        EXPECT_EQ(columns, "") << "a column is cut off";
        std::string files;
        // The page's change handler runs after the chooser closes, so the test polls until
        // window.__files holds the expected names.
        EXPECT_TRUE(spin_until([&] { return (files = run(*window, QStringLiteral("window.__files")).value_or("")) == row.files; }, 10s))
            << "the page has " << files;
        close(window);
    }
    // The variable is cleared, so later tests do not inherit it.
    qunsetenv("XDG_PICTURES_DIR");
}

TEST(AcceptedNameFiltersTest, NameEveryPatternOfWhatTheInputAccepts)
{
    struct Row {
        QStringList accepted;
        QString filter; // empty: no filter
    };
    // Entries are trimmed and lower-cased, and a repeated pattern appears once. The label is
    // "Pictures" when every entry is an image and "Files" otherwise. An empty list gives no
    // filter.
    Row const rows[] = {
        { {}, QString() },
        { { QStringLiteral("image/png") }, QStringLiteral("Pictures (*.png)") },
        { { QStringLiteral(" IMAGE/PNG "), QStringLiteral(".png"), QStringLiteral(".GIF") }, QStringLiteral("Pictures (*.png *.gif)") },
        { { QStringLiteral(".webp"), QStringLiteral("application/pdf") }, QStringLiteral("Files (*.webp *.pdf)") },
        // An entry no pattern can stand for widens the filter to anything.
        { { QStringLiteral("image/png"), QStringLiteral("no/such-type") }, QString() },
        { { QStringLiteral("image/png"), QStringLiteral("nothing/*") }, QString() },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.accepted.join(u',').toStdString());
        QStringList const filters = accepted_name_filters(row.accepted);
        EXPECT_EQ(filters.join(u'|').toStdString(), row.filter.toStdString());
    }
    // A wildcard image type expands to many extensions under the "Pictures" label.
    QString const images = accepted_name_filters({ QStringLiteral("image/*") }).value(0);
    for (char const* pattern : { "*.png", "*.jpg", "*.gif", "*.webp", "*.avif" })
        EXPECT_TRUE(images.contains(QLatin1String(pattern))) << images.toStdString() << " lacks " << pattern;
    EXPECT_TRUE(images.startsWith(QStringLiteral("Pictures (")));
}

TEST(PicturesFolderTest, ThePicturesFolderTheDesktopNamesWhenItIsThereElseHome)
{
    TempDir root;
    fs::path const home = root.path() / "home";
    fs::path const elsewhere = root.path() / "elsewhere";
    // Only these folders exist, so rows that name any other folder must fall back. "Pics \"2\""
    // tests quotes inside a name.
    for (auto const& folder : { home / ".config", home / "Bilder", home / "Pics \"2\"", elsewhere / "config", elsewhere / "Fotos" })
        fs::create_directories(folder);
    struct Row {
        char const* what;
        std::map<std::string, std::string> environment;
        std::optional<std::string> user_dirs; // at $XDG_CONFIG_HOME or ~/.config
        fs::path folder;
    };
    std::string const fotos = (elsewhere / "Fotos").string();
    // A variable in the environment wins only when it is an absolute path to an existing folder.
    // Otherwise user-dirs.dirs is read, where $HOME or ${HOME} expands, escaped quotes are kept
    // and the last assignment counts. Anything unreadable, relative or missing falls back to home.
    Row const rows[] = {
        { "named in the environment", { { "XDG_PICTURES_DIR", fotos } }, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", elsewhere / "Fotos" },
        { "the environment's folder is missing", { { "XDG_PICTURES_DIR", (home / "gone").string() } }, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Bilder" },
        { "the environment's name is no absolute path", { { "XDG_PICTURES_DIR", "Bilder" } }, std::nullopt, home },
        { "in user-dirs.dirs under $HOME",
            {},
            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
            home / "Bilder" },
        { "in user-dirs.dirs as ${HOME}, quoted and escaped", {}, "  XDG_PICTURES_DIR=\"${HOME}/Pics \\\"2\\\"\" # mine\n", home / "Pics \"2\"" },
        { "in user-dirs.dirs as an absolute path", {}, "XDG_PICTURES_DIR=" + fotos + "\n", elsewhere / "Fotos" },
        { "the last assignment stands", {}, "XDG_PICTURES_DIR=\"" + fotos + "\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Bilder" },
        { "a commented-out line", {}, "#XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home },
        { "the folder it names is missing", {}, "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", home },
        { "a relative path", {}, "XDG_PICTURES_DIR=\"Bilder\"\n", home },
        { "another variable than HOME", {}, "XDG_PICTURES_DIR=\"$HOMEDIR/Bilder\"\n", home },
        { "an unfinished quote", {}, "XDG_PICTURES_DIR=\"$HOME/Bilder\n", home },
        { "a similar name", {}, "XDG_PICTURES_DIRS=\"$HOME/Bilder\"\n", home },
        { "no user-dirs.dirs", {}, std::nullopt, home },
        { "user-dirs.dirs under XDG_CONFIG_HOME", { { "XDG_CONFIG_HOME", (elsewhere / "config").string() } }, "XDG_PICTURES_DIR=\"" + fotos + "\"\n", elsewhere / "Fotos" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        // The row's environment is copied so HOME can be added for this row alone.
        auto environment = row.environment;
        environment["HOME"] = home.string();
        // The file is written where the function should look: $XDG_CONFIG_HOME when set, else
        // ~/.config.
        fs::path const config = environment.contains("XDG_CONFIG_HOME") ? fs::path(environment["XDG_CONFIG_HOME"]) : home / ".config";
        // Both possible files are removed, so one row's file never leaks into the next.
        fs::remove(home / ".config" / "user-dirs.dirs");
        fs::remove(elsewhere / "config" / "user-dirs.dirs");
        if (row.user_dirs)
            std::ofstream(config / "user-dirs.dirs") << *row.user_dirs;
        // The lookup stands in for the process environment, so the test never changes it.
        auto lookup = [&environment](char const* name) -> std::optional<std::string> {
            auto found = environment.find(name);
            return found == environment.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(pictures_folder(lookup), row.folder);
    }
    // Without a home folder to fall back on, the root folder.
    EXPECT_EQ(pictures_folder([](char const*) { return std::optional<std::string>(); }), fs::path("/"));
}

} // namespace

int main(int argc, char** argv)
{
    // Off screen, as every dialog is found among the application's widgets; the web engine as root
    // in tests.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The file chooser keeps its settings under the configuration folder: one of the test's own.
    TempDir config;
    // The variable is set for the whole process, so the dialog's settings never touch the user's
    // real configuration.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The web engine is told not to use the GPU.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // Scheme registration and engine switches run before the QApplication exists, because the web
    // engine accepts custom schemes only before then.
    register_url_schemes({});
    add_web_engine_switches();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
