#include "shell/page.h"

#include "shell/app_scheme.h"
#include "shell/pictures_folder.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QPushButton>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QScreen>
#include <QTreeView>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A file chooser opens at least this wide and high (logical pixels, within the screen), so its
// columns show whole beside the list of places.
constexpr QSize file_chooser_size { 820, 500 };
// A question's text field is at least this wide (logical pixels).
constexpr int question_field_width = 300;


// The window the page is shown in, which its dialogs stand over.
QWidget* dialog_parent(QWebEnginePage const& page)
{
    QWebEngineView* view = QWebEngineView::forPage(&page);
    return view ? view->window() : nullptr;
}

// Shows `dialog` modal to its window and answers how it ended. The window may close (and take the
// dialog with it) while the dialog is open: that ends it as rejected.
int run_dialog(QDialog* dialog, QString const& title, bool dark)
{
    QPointer<QDialog> alive(dialog);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setPalette(page_palette(dark));
    int const result = dialog->exec();
    if (!alive)
        return QDialog::Rejected;
    delete dialog;
    return result;
}

// Shows `dialog` modal to its window as `run_dialog` does, without waiting for it: `done` hears how it
// ended, once, also when the dialog goes with its window before it was answered.
void open_dialog(QDialog* dialog, QString const& title, bool dark, std::function<void(int)> done)
{
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setPalette(page_palette(dark));
    auto answer = std::make_shared<std::function<void(int)>>(std::move(done));
    auto once = [answer](int result) {
        if (auto told = std::exchange(*answer, nullptr))
            told(result);
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, once](int result) {
        once(result);
        dialog->deleteLater();
    });
    QObject::connect(dialog, &QObject::destroyed, [once] { once(QDialog::Rejected); });
    dialog->open();
}

// The buttons and the text field of a question, drawn as the pages draw theirs, with a ring where the
// keyboard focus is that stands out 3:1 or more against the button and the dialog behind it.
QString question_style(bool dark)
{
    struct Colours {
        char const *text, *border, *top, *middle, *bottom, *hover, *ring, *field, *select;
    };
    Colours const light { "#1b1726", "#8a76c4", "#ffffff", "#e2d9f7", "#cbbdf0", "#ffb43a", "#5b3fb0", "#ffffff", "#d9ccf7" };
    Colours const night { "#ececf2", "#6a5b8f", "#3a3449", "#322c40", "#2a2537", "#ffb43a", "#ffb43a", "#15131b", "#3f3460" };
    Colours const& c = dark ? night : light;
    return QStringLiteral(
        "QPushButton { color: %1; border: 1px solid %2; border-radius: 3px; padding: 3px 12px; min-width: 64px; min-height: 18px; outline: none;"
        " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 %3, stop: 0.55 %4, stop: 1 %5); }"
        "QPushButton:hover { border-color: %6; }"
        "QPushButton:pressed { background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 %5, stop: 0.45 %4, stop: 1 %3); }"
        "QPushButton:focus { border: 2px solid %7; padding: 2px 11px; }"
        "QLineEdit { color: %1; background: %8; border: 1px solid %2; border-radius: 3px; padding: 3px 4px; selection-background-color: %9; selection-color: %1; }"
        "QLineEdit:focus { border: 2px solid %7; padding: 2px 3px; }"
        // A style sheet of its own leaves the dialog's labels with the style's text colour, not the page's.
        "QLabel { color: %1; }")
        .arg(QLatin1String(c.text), QLatin1String(c.border), QLatin1String(c.top), QLatin1String(c.middle), QLatin1String(c.bottom),
            QLatin1String(c.hover), QLatin1String(c.ring), QLatin1String(c.field), QLatin1String(c.select));
}

// A question is a dialog of the window it stands over: the window manager frames it with a title and
// a close button only (no maximise, no resize: it has the one size its content needs), and Tab shows
// where the focus went.
void make_question(QDialog& dialog, bool dark)
{
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (QLayout* layout = dialog.layout())
        layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog.setStyleSheet(question_style(dark));
    // The buttons say what they do; the style's pictures for OK and Cancel would say something else.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        button->setIcon(QIcon());
    // Wide enough for a name to be typed and the title to be read whole.
    for (QLineEdit* field : dialog.findChildren<QLineEdit*>())
        field->setMinimumWidth(question_field_width);
}

QMessageBox* message_box(QWebEnginePage const& page, QMessageBox::Icon icon, QString const& text, QMessageBox::StandardButtons buttons)
{
    auto* box = new QMessageBox(icon, QString(), text, buttons, dialog_parent(page));
    // The page's text is shown as it is, never read as markup (a contact's name may hold "<").
    box->setTextFormat(Qt::PlainText);
    return box;
}

// Lets the file list's columns take what their contents need, the name the rest.
void fit_columns(QFileDialog& dialog)
{
    for (QTreeView* tree : dialog.findChildren<QTreeView*>()) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    QWidget* parent = dialog.parentWidget();
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    QSize const room = screen ? screen->availableGeometry().size() : file_chooser_size;
    dialog.resize(std::min(std::max(dialog.width(), file_chooser_size.width()), room.width()),
        std::min(std::max(dialog.height(), file_chooser_size.height()), room.height()));
}

} // namespace

QStringList accepted_name_filters(QStringList const& accepted)
{
    QMimeDatabase const mime_types;
    QStringList patterns;
    bool pictures = true;
    auto add = [&patterns](QStringList const& globs) {
        for (QString const& glob : globs) {
            if (!patterns.contains(glob))
                patterns.append(glob);
        }
    };
    for (QString const& entry : accepted) {
        QString const name = entry.trimmed().toLower();
        if (name.isEmpty())
            continue;
        // An entry the chooser cannot name a pattern for stands for anything.
        if (name.startsWith(u'.') && name.size() > 1 && !name.contains(u'*') && !name.contains(u' ')) {
            QMimeType const type = mime_types.mimeTypeForFile(QStringLiteral("file") + name, QMimeDatabase::MatchExtension);
            pictures = pictures && type.name().startsWith(QStringLiteral("image/"));
            add({ u'*' + name });
        } else if (name.endsWith(QStringLiteral("/*")) && name.size() > 2) {
            QString const prefix = name.chopped(1);
            QStringList globs;
            for (QMimeType const& type : mime_types.allMimeTypes()) {
                if (type.name().startsWith(prefix))
                    globs += type.globPatterns();
            }
            if (globs.isEmpty())
                return {};
            pictures = pictures && prefix == QStringLiteral("image/");
            add(globs);
        } else if (QMimeType const type = mime_types.mimeTypeForName(name); type.isValid() && !type.globPatterns().isEmpty()) {
            pictures = pictures && type.name().startsWith(QStringLiteral("image/"));
            add(type.globPatterns());
        } else {
            return {};
        }
    }
    if (patterns.isEmpty())
        return {};
    QString const label = pictures ? QStringLiteral("Pictures") : QStringLiteral("Files");
    return { label + QStringLiteral(" (") + patterns.join(u' ') + u')' };
}

QPalette page_palette(bool dark)
{
    struct Colours {
        QColor window, text, muted, base, alternate, button, select, link;
    };
    Colours const light { "#f4f1fb", "#1b1726", "#6c6582", "#ffffff", "#e6dff6", "#e2d9f7", "#d9ccf7", "#1a56c8" };
    Colours const night { "#25212f", "#ececf2", "#a49cb8", "#15131b", "#2f2a3c", "#3a3449", "#3f3460", "#8fb8ff" };
    Colours const& c = dark ? night : light;
    QPalette palette(c.button, c.window);
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::WindowText, c.text);
        palette.setColor(group, QPalette::Text, c.text);
        palette.setColor(group, QPalette::ButtonText, c.text);
        palette.setColor(group, QPalette::HighlightedText, c.text);
    }
    palette.setColor(QPalette::Base, c.base);
    palette.setColor(QPalette::AlternateBase, c.alternate);
    palette.setColor(QPalette::ToolTipBase, c.base);
    palette.setColor(QPalette::ToolTipText, c.text);
    palette.setColor(QPalette::Highlight, c.select);
    palette.setColor(QPalette::Link, c.link);
    palette.setColor(QPalette::PlaceholderText, c.muted);
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText })
        palette.setColor(QPalette::Disabled, role, c.muted);
    return palette;
}

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
    , m_dialog_title(QGuiApplication::applicationDisplayName())
{
}

ShellPage::~ShellPage()
{
    for (QPointer<QDialog> const& question : std::exchange(m_questions, {})) {
        if (question)
            question->reject();
    }
}

void ShellPage::note_theme(QString const& theme)
{
    if (theme == QStringLiteral("dark"))
        m_dark = true;
    else if (theme.isEmpty())
        m_dark.reset();
    else
        m_dark = false;
}

bool ShellPage::dark_dialogs() const
{
    if (m_dark)
        return *m_dark;
    QWidget const* window = dialog_parent(*this);
    QPalette const palette = window ? window->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

bool ShellPage::acceptNavigationRequest(QUrl const& url, NavigationType, bool)
{
    // A window shows our own pages only; links to the web go to the browser through the pages' own handler.
    return app_origin::contains(url);
}

QWebEnginePage* ShellPage::createWindow(WebWindowType)
{
    return nullptr;
}

// The engine's own dialogs name the page's address in their titles; ours name the application.
void ShellPage::javaScriptAlert(QUrl const&, QString const& text)
{
    QMessageBox* box = message_box(*this, QMessageBox::Information, text, QMessageBox::Ok);
    make_question(*box, dark_dialogs());
    run_dialog(box, m_dialog_title, dark_dialogs());
}

namespace {

// A confirmation whose yes names what it does (`accept`, "OK" when empty); Escape is Cancel, Return
// the button with the focus, at first the yes.
QMessageBox* confirmation(QWebEnginePage const& page, QString const& text, QString const& accept, bool dark)
{
    QMessageBox* box = message_box(page, QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel);
    if (!accept.isEmpty())
        box->button(QMessageBox::Ok)->setText(accept);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
    make_question(*box, dark);
    return box;
}

QInputDialog* text_prompt(QWebEnginePage const& page, QString const& text, QString const& value, QString const& accept, bool dark)
{
    auto* dialog = new QInputDialog(dialog_parent(page));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setLabelText(text);
    for (QLabel* label : dialog->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    dialog->setTextValue(value);
    if (!accept.isEmpty())
        dialog->setOkButtonText(accept);
    make_question(*dialog, dark);
    return dialog;
}

} // namespace

bool ShellPage::javaScriptConfirm(QUrl const&, QString const& text)
{
    return run_dialog(confirmation(*this, text, QString(), dark_dialogs()), m_dialog_title, dark_dialogs()) == QMessageBox::Ok;
}

bool ShellPage::javaScriptPrompt(QUrl const&, QString const& text, QString const& value, QString* result)
{
    QInputDialog* dialog = text_prompt(*this, text, value, QString(), dark_dialogs());
    // The answer is read before the dialog goes; it is kept only when the prompt was answered.
    QString typed;
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [&typed](QString const& text) { typed = text; });
    if (run_dialog(dialog, m_dialog_title, dark_dialogs()) != QDialog::Accepted)
        return false;
    *result = typed;
    return true;
}

void ShellPage::confirm_later(QString const& text, QString const& accept, std::function<void(bool)> answer)
{
    QMessageBox* box = confirmation(*this, text, accept, dark_dialogs());
    keep_question(box);
    open_dialog(box, m_dialog_title, dark_dialogs(), [answer = std::move(answer)](int result) { answer(result == QMessageBox::Ok); });
}

void ShellPage::keep_question(QDialog* dialog)
{
    std::erase_if(m_questions, [](QPointer<QDialog> const& question) { return question.isNull(); });
    m_questions.emplace_back(dialog);
}

void ShellPage::prompt_later(QString const& text, QString const& value, QString const& accept, std::function<void(std::optional<QString>)> answer)
{
    QInputDialog* dialog = text_prompt(*this, text, value, accept, dark_dialogs());
    keep_question(dialog);
    // Read as the dialog finishes (before it tells its text on its own, and before it goes).
    QPointer<QInputDialog> typed(dialog);
    open_dialog(dialog, m_dialog_title, dark_dialogs(), [typed, answer = std::move(answer)](int result) {
        answer(result == QDialog::Accepted && typed ? std::optional(typed->textValue()) : std::nullopt);
    });
}

// A file input's chooser opens in the user's pictures folder (the program's working folder means
// nothing to the user), keeps what the input accepts and whether it takes several files.
QStringList ShellPage::chooseFiles(FileSelectionMode mode, QStringList const&, QStringList const& accepted)
{
    auto* dialog = new QFileDialog(dialog_parent(*this));
    dialog->setDirectory(QString::fromStdString(pictures_folder().string()));
    switch (mode) {
    case FileSelectOpen:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case FileSelectOpenMultiple:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileSelectUploadFolder:
        dialog->setFileMode(QFileDialog::Directory);
        break;
    case FileSelectSave:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        break;
    }
    if (QStringList const filters = accepted_name_filters(accepted); !filters.isEmpty()) {
        // The filter's patterns may be many ("image/*"): the chooser names the filter only.
        dialog->setOption(QFileDialog::HideNameFilterDetails);
        dialog->setNameFilters(filters);
    }
    fit_columns(*dialog);
    QStringList chosen;
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [&chosen](QStringList const& files) { chosen = files; });
    if (run_dialog(dialog, QString(), dark_dialogs()) != QDialog::Accepted)
        return {};
    return chosen;
}
