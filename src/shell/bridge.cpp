#include "shell/bridge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>

BridgeEndpoint::BridgeEndpoint(RequestHandler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

void BridgeEndpoint::call(QString const& message)
{
    m_handler(message);
}

namespace {

// Our side of the page bridge, after Qt's own web channel client. Pages see `window.__vorn`
// with invoke, listen and emit; answers are matched to requests by id, so no promise is left hanging.
constexpr char shim[] = R"js(
(function () {
  "use strict";
  const label = %LABEL%;
  const pending = new Map();
  const listeners = new Map();
  const queued = [];
  let endpoint = null;
  let nextId = 1;

  function send(message) {
    if (endpoint) endpoint.call(JSON.stringify(message));
    else queued.push(message);
  }

  function receive(text) {
    let message;
    try { message = JSON.parse(text); } catch (_) { return; }
    if (typeof message.id === "number") {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(typeof message.value === "string" ? new Error(message.value) : message.value);
      return;
    }
    if (typeof message.event === "string") {
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      for (const handler of Array.from(handlers)) {
        try { handler(message.payload); } catch (error) { console.error(error); }
      }
    }
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    endpoint = channel.objects.vorn;
    endpoint.deliver.connect(receive);
    for (const message of queued.splice(0)) send(message);
  });

  const bridge = {
    label: label,
    invoke(cmd, args) {
      return new Promise(function (resolve, reject) {
        const id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        send({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      });
    },
    listen(event, handler) {
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, handlers = new Set());
      handlers.add(handler);
      return function () { handlers.delete(handler); };
    },
    emit(event, payload) {
      return bridge.invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
    },
  };
  Object.defineProperty(window, "__vorn", { value: Object.freeze(bridge), writable: false, configurable: false });
})();
)js";

} // namespace

QString bridge_script(QString const& label)
{
    // Qt's web channel client ships inside Qt as a resource; it is read from there, never copied.
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (client.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(client.readAll());
    QString ours = QString::fromUtf8(shim);
    ours.replace(QStringLiteral("%LABEL%"), QString::fromUtf8(QJsonDocument::fromVariant(QVariantList { label }).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    return script + QStringLiteral("\n") + ours;
}
