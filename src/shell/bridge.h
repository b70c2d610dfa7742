#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The object each window's page reaches over its web channel: requests in, answers and events out.
class BridgeEndpoint final : public QObject {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(QString const& header, QStringList const& texts)>;
    BridgeEndpoint(RequestHandler handler, QObject* parent);

    // Called by the page with one request: its JSON header and the string arguments beside it.
    Q_INVOKABLE void call(QString const& header, QStringList const& texts);

signals:
    // Carries one answer to the page: its JSON header and, for a string value, the string itself.
    void answer(QString const& header, QString const& text);
    // Carries one {event, payload} event to the page as JSON text.
    void event(QString const& message);

private:
    RequestHandler m_handler;
};

// The document-start script of every page: the web channel client and the `window.__vorn` shim.
QString bridge_script(QString const& label);
