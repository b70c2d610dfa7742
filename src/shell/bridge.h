#pragma once

#include <QByteArray>
#include <QElapsedTimer>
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
class BridgeEndpoint;

// The string of one answer as UTF-8, shared (never copied) on its way from the command to the page.
using AnswerText = std::shared_ptr<std::string const>;

// One piece of a held answer: a stretch of the whole answer, which it keeps (never copied).
struct HeldPiece {
    AnswerText whole;
    qsizetype from = 0;
    qsizetype size = 0;
    QByteArrayView bytes() const { return QByteArrayView(whole->data() + from, size); }
};

// Large answers waiting for their page to fetch them from the application's own origin: each under
// an unguessable ref that only the page it answers is told, handed out once. An answer not fetched
// within `held_answer_lifetime_ms`, or whose page has gone, is dropped. Used on the main thread only.
class HeldAnswers final {
public:
    // Keeps `body` for the page of `owner`, in pieces of at most `held_answer_piece` bytes that each
    // end on a UTF-8 character boundary, and answers their refs in order. The page reads each piece as
    // UTF-8 text, which drops a byte-order mark at the very start: the ref of a piece that starts with
    // one is answered behind a "+" (not part of the ref), and the page puts the mark back.
    QStringList hold(AnswerText const& body, BridgeEndpoint const* owner);
    // The piece held under `ref`, which is held no longer; none for a ref not held (or held no longer).
    std::optional<HeldPiece> take(QStringView ref);
    // Drops every answer held for the page of `owner`.
    void drop_all_of(BridgeEndpoint const* owner);

private:
    struct Held {
        HeldPiece piece;
        BridgeEndpoint const* owner;
        QElapsedTimer age;
    };
    void drop_expired();

    std::map<QString, Held, std::less<>> m_held;
};

inline constexpr qint64 held_answer_lifetime_ms = 60'000;
// As large as the largest document the store keeps, so that a document comes in one piece: each piece
// is one request to the app's origin and one string the page joins to the others.
inline constexpr qsizetype held_answer_piece = 20 * 1024 * 1024;

// The path under the application's own origin at which a held answer is fetched: the prefix, then its ref.
inline constexpr char held_answer_path[] = "/.answer/";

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

// The document-start script of every page: the web channel client and the `window.__vorn` shim.
QString bridge_script(QString const& label);
