#include "shell/bridge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>

BridgeEndpoint::BridgeEndpoint(RequestHandler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

void BridgeEndpoint::call(QString const& header, QStringList const& texts)
{
    m_handler(header, texts);
}

namespace {

// Our side of the page bridge, after Qt's own web channel client. Pages see `window.__vorn`
// with invoke, listen and emit; answers are matched to requests by id, so no promise is left hanging.
// Each document draws a token of its own: answers carry it back, and an answer meant for another
// document of this window (one before a reload) is never taken for one of ours.
// A call's string arguments travel beside its JSON header, so a document is escaped and read once.
constexpr char shim[] = R"js(
(function () {
  "use strict";
  const label = %LABEL%;
  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), function (n) { return n.toString(16).padStart(8, "0"); }).join("");
  const pending = new Map();
  const listeners = new Map();
  const queued = [];
  let endpoint = null;
  let nextId = 1;

  // The JSON header and the top-level string arguments of one call, taken when the call is made.
  function encode(id, cmd, args) {
    let rest = args;
    const names = [];
    const texts = [];
    if (args !== null && typeof args === "object" && !Array.isArray(args)) {
      rest = {};
      for (const key of Object.keys(args)) {
        if (typeof args[key] === "string") {
          names.push(key);
          texts.push(args[key]);
        } else {
          rest[key] = args[key];
        }
      }
    }
    return { header: JSON.stringify({ id: id, page: page, cmd: cmd, args: rest, text: names }), texts: texts };
  }

  function send(request) {
    if (endpoint) endpoint.call(request.header, request.texts);
    else queued.push(request);
  }

  function receiveAnswer(header, text) {
    let message;
    try { message = JSON.parse(header); } catch (_) { return; }
    if (message.page !== page) return;
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    const value = message.text === true ? text : message.value;
    if (message.ok) call.resolve(value);
    else call.reject(typeof value === "string" ? new Error(value) : value);
  }

  function receiveEvent(text) {
    let message;
    try { message = JSON.parse(text); } catch (_) { return; }
    if (typeof message.event !== "string") return;
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of Array.from(handlers)) {
      try { handler(message.payload); } catch (error) { console.error(error); }
    }
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    endpoint = channel.objects.vorn;
    endpoint.answer.connect(receiveAnswer);
    endpoint.event.connect(receiveEvent);
    for (const request of queued.splice(0)) send(request);
  });

  const bridge = {
    label: label,
    invoke(cmd, args) {
      return new Promise(function (resolve, reject) {
        const id = nextId++;
        const request = encode(id, String(cmd), args === undefined ? {} : args);
        pending.set(id, { resolve: resolve, reject: reject });
        send(request);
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
