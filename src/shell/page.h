#pragma once

#include <QDialog>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWebEnginePage>

#include <functional>
#include <optional>
#include <vector>

class QWebEngineProfile;

// The page's own colours (its panel, text, field, button and selection colours) in the dark or the
// light theme, so what the shell draws natively looks like the window it is over.
QPalette page_palette(bool dark);

// A page that stays at the application's own origin and opens no windows of its own. The dialogs
// its document asks for (alert, confirm, prompt, a file chooser) are the application's own, over
// the page's window and in the page's theme.
class ShellPage final : public QWebEnginePage {
public:
    ShellPage(QWebEngineProfile* profile, QObject* parent);
    // The questions still open close, answered as cancelled: they stand over the page's window, which
    // outlives the page (it is given a new one when the page process dies), and the page that asked
    // them is gone.
    ~ShellPage() override;

    // The title of the page's alert, confirm and prompt dialogs: the application's name.
    void set_dialog_title(QString title) { m_dialog_title = std::move(title); }
    QString const& dialog_title() const { return m_dialog_title; }
    // Takes the theme the document shows ("light", "dark", "vanilla"; empty when it shows none).
    void note_theme(QString const& theme);
    // True when the page's dialogs are drawn dark: as the document is, or, before it told, as the
    // window's palette is.
    bool dark_dialogs() const;

    // The page's confirmation and one-line prompt, asked without holding the page process: every
    // window's page runs in it, and the engine's own confirm and prompt stop them all until answered.
    // The button that answers yes says `accept` ("Remove", "Create"; "OK" when empty). Each answers
    // once: yes only for that button; the typed text, or none when cancelled. A dialog that goes with
    // its window answers as cancelled.
    void confirm_later(QString const& text, QString const& accept, std::function<void(bool)> answer);
    void prompt_later(QString const& text, QString const& value, QString const& accept, std::function<void(std::optional<QString>)> answer);

private:
    void keep_question(QDialog* dialog);

protected:
    bool acceptNavigationRequest(QUrl const& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(QUrl const& origin, QString const& text) override;
    bool javaScriptConfirm(QUrl const& origin, QString const& text) override;
    bool javaScriptPrompt(QUrl const& origin, QString const& text, QString const& value, QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, QStringList const& old_files, QStringList const& accepted) override;

private:
    QString m_dialog_title;
    std::optional<bool> m_dark;
    // The questions asked without holding the page process, while they are open.
    std::vector<QPointer<QDialog>> m_questions;
};

// The name filters of a file chooser for what a file input accepts (MIME types, "type/*" and
// ".extension" entries): one filter naming every pattern, or none when it accepts anything.
QStringList accepted_name_filters(QStringList const& accepted);
