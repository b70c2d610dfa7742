#pragma once

#include "shell/held_answers.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebEnginePage;

// The object each window's page reaches over its web channel: requests in, answers and events out.
class BridgeEndpoint final : public QObject {
    Q_OBJECT
public:
    // A request as the shell reads it: its JSON header and its string arguments as UTF-8.
    using RequestHandler = std::function<void(QString const& header, std::vector<std::string> texts)>;
    // `page` and `held` may be null (no large strings then cross outside the channel).
    BridgeEndpoint(RequestHandler handler, QWebEnginePage* page, HeldAnswers* held, QObject* parent);
    ~BridgeEndpoint() override;

    // Called by the page with one request: its JSON header and the string arguments beside it.
    Q_INVOKABLE void call(QString const& header, QStringList const& texts);
    // The same for a request with large string arguments: the page holds each in pieces under the
    // comma-separated refs at its place in `refs` (an empty text there), and the shell takes them
    // from the page through the engine, each piece made UTF-8 as it comes.
    Q_INVOKABLE void call_held(QString const& header, QStringList const& texts, QStringList const& refs);

    // Called by the page with the theme its document shows (empty when it shows none).
    Q_INVOKABLE void note_theme(QString const& theme) { emit theme_noted(theme); }

    // Sends one answer to the page: its JSON header and, for a string value, the string as UTF-8
    // (none for another value). A large string is held for the page to fetch rather than sent over
    // the channel.
    void deliver(QString const& header, AnswerText const& text);

signals:
    // Carries one answer to the page: its JSON header and, for a string value, the string itself.
    void answer(QString const& header, QString const& text);
    // Carries one answer whose string the page fetches in pieces from `held_answer_path` + each of
    // the comma-separated `refs`, and joins (see `HeldAnswers::hold` for a ref marked "+").
    void answer_held(QString const& header, QString const& refs);
    // Carries one {event, payload} event to the page as JSON text.
    void event(QString const& message);
    // Tells the shell the theme the page's document shows.
    void theme_noted(QString const& theme);

private:
    struct Call {
        QString header;
        QStringList texts;
        QStringList refs;
    };
    void take_next();
    // Hands one request to the shell; an exception it throws is reported and goes no further.
    void hand_over(QString const& header, std::vector<std::string> texts);

    RequestHandler m_handler;
    QPointer<QWebEnginePage> m_page;
    HeldAnswers* m_held;
    // Calls behind one whose strings are being taken wait here, so that requests reach the shell in
    // the order the page made them.
    std::deque<Call> m_waiting;
    bool m_taking = false;
    // Counts the page's renderer processes: a take that was asked of a renderer that has ended is
    // never answered, or answered for a document that is gone.
    unsigned m_renderer = 0;
};

// From this many UTF-16 units (arguments) or UTF-8 bytes (answers) on, a string crosses the bridge
// outside the channel's JSON messages.
inline constexpr qsizetype held_text_from = 64 * 1024;
// A large argument is taken from the page in pieces of at most this many UTF-16 units.
inline constexpr qsizetype held_text_piece = 1024 * 1024;
