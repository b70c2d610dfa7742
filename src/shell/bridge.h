#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QWebEnginePage;

// The object each window's page reaches over its web channel: requests in, answers and events out.
class BridgeEndpoint final : public QObject {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(QString const& header, QStringList const& texts)>;
    BridgeEndpoint(RequestHandler handler, QWebEnginePage* page, QObject* parent);

    // Called by the page with one request: its JSON header and the string arguments beside it.
    Q_INVOKABLE void call(QString const& header, QStringList const& texts);
    // The same for a request with large string arguments: the page holds each under the ref at its
    // place in `refs` (an empty text there), and the shell takes them from the page through the engine.
    Q_INVOKABLE void call_held(QString const& header, QStringList const& texts, QStringList const& refs);

    // Sends one answer to the page; a large text goes through the engine rather than the channel.
    void deliver(QString const& header, QString const& text);

signals:
    // Carries one answer to the page: its JSON header and, for a string value, the string itself.
    void answer(QString const& header, QString const& text);
    // Carries one {event, payload} event to the page as JSON text.
    void event(QString const& message);

private:
    struct Call {
        QString header;
        QStringList texts;
        QStringList refs;
    };
    void take_next();

    RequestHandler m_handler;
    QPointer<QWebEnginePage> m_page;
    // Calls behind one whose strings are being taken wait here, so that requests reach the shell in
    // the order the page made them.
    std::deque<Call> m_waiting;
    bool m_taking = false;
    // Counts the page's renderer processes: a take that was asked of a renderer that has ended is
    // never answered, or answered for a document that is gone.
    unsigned m_renderer = 0;
};

// From this many UTF-16 units on, a string crosses the bridge outside the channel's JSON messages.
inline constexpr qsizetype held_text_from = 64 * 1024;

// `text` as a JavaScript string literal.
QString js_string_literal(QString const& text);

// The document-start script of every page: the web channel client and the `window.__vorn` shim.
QString bridge_script(QString const& label);
