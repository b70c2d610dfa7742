#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>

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
