#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The object each window's page reaches over its web channel: requests in, answers and events out.
class BridgeEndpoint final : public QObject {
    Q_OBJECT
public:
    using RequestHandler = std::function<void(QString const& message)>;
    BridgeEndpoint(RequestHandler handler, QObject* parent);

    // Called by the page with one {id, cmd, args} request as JSON text.
    Q_INVOKABLE void call(QString const& message);

signals:
    // Carries one {id, ok, value} answer or one {event, payload} event to the page.
    void deliver(QString const& message);

private:
    RequestHandler m_handler;
};

// The document-start script of every page: the web channel client and the `window.__vorn` shim.
QString bridge_script(QString const& label);
