#include "shell/bridge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <cstdio>

BridgeEndpoint::BridgeEndpoint(RequestHandler handler, QWebEnginePage* page, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_page(page)
{
    if (page) {
        connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
            ++m_renderer;
            m_waiting.clear();
            m_taking = false;
        });
    }
}

void BridgeEndpoint::call(QString const& header, QStringList const& texts)
{
    if (m_taking)
        m_waiting.push_back(Call { header, texts, {} });
    else
        m_handler(header, texts);
}

void BridgeEndpoint::call_held(QString const& header, QStringList const& texts, QStringList const& refs)
{
    m_waiting.push_back(Call { header, texts, refs });
    if (!m_taking)
        take_next();
}

void BridgeEndpoint::take_next()
{
    static QRegularExpression const ref_form(QStringLiteral("^[0-9a-f]{32}$"));
    while (!m_waiting.empty()) {
        Call call = std::move(m_waiting.front());
        m_waiting.pop_front();
        QStringList wanted;
        bool well_formed = call.refs.size() == call.texts.size();
        for (qsizetype i = 0; well_formed && i < call.refs.size(); ++i) {
            if (call.refs[i].isEmpty())
                continue;
            well_formed = call.texts[i].isEmpty() && ref_form.match(call.refs[i]).hasMatch();
            wanted.push_back(call.refs[i]);
        }
        if (!well_formed) {
            // Strings that cannot be taken: the request is read without them and refused for that.
            m_handler(call.header, {});
            continue;
        }
        if (wanted.isEmpty() || !m_page) {
            m_handler(call.header, wanted.isEmpty() ? call.texts : QStringList {});
            continue;
        }
        m_taking = true;
        QString script = QStringLiteral("window.__vornTransfer.take([\"%1\"])").arg(wanted.join(QStringLiteral("\",\"")));
        m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self = QPointer(this), renderer = m_renderer, call = std::move(call)](QVariant const& taken) mutable {
            if (!self || self->m_renderer != renderer)
                return;
            QVariantList strings = taken.toList();
            qsizetype next = 0;
            bool complete = taken.typeId() == QMetaType::QVariantList;
            for (qsizetype i = 0; complete && i < call.refs.size(); ++i) {
                if (call.refs[i].isEmpty())
                    continue;
                complete = next < strings.size() && strings[next].typeId() == QMetaType::QString;
                if (complete)
                    call.texts[i] = strings[next++].toString();
            }
            if (complete && next == strings.size())
                self->m_handler(call.header, call.texts);
            else
                // Only the document that made the refs holds them: it is gone, and no one is left to answer.
                std::fprintf(stderr, "a request's large arguments were no longer held by its page; it is dropped\n");
            self->m_taking = false;
            self->take_next();
        });
        return;
    }
}

void BridgeEndpoint::deliver(QString const& header, QString const& text)
{
    if (text.size() < held_text_from || !m_page) {
        emit answer(header, text);
        return;
    }
    QString script = QStringLiteral("window.__vornTransfer.answer(") + js_string_literal(header) + QStringLiteral(",") + js_string_literal(text) + QStringLiteral(")");
    m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

QString js_string_literal(QString const& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    QString literal;
    literal.reserve(text.size() + text.size() / 8 + 2);
    literal.append(u'"');
    for (QChar c : text) {
        char16_t unit = c.unicode();
        if (unit == u'"' || unit == u'\\') {
            literal.append(u'\\');
            literal.append(c);
        } else if (unit < 0x20 || unit == 0x2028 || unit == 0x2029 || (unit >= 0xD800 && unit <= 0xDFFF)) {
            // Control characters, the two line separators and surrogates go as escapes; a surrogate
            // pair written as two escapes is the same pair again.
            char16_t escape[6] = { u'\\', u'u', char16_t(hex[unit >> 12]), char16_t(hex[(unit >> 8) & 0xF]), char16_t(hex[(unit >> 4) & 0xF]), char16_t(hex[unit & 0xF]) };
            literal.append(reinterpret_cast<QChar const*>(escape), 6);
        } else {
            literal.append(c);
        }
    }
    literal.append(u'"');
    return literal;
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
  function randomToken() {
    return Array.from(crypto.getRandomValues(new Uint32Array(4)), function (n) { return n.toString(16).padStart(8, "0"); }).join("");
  }
  const page = randomToken();
  const heldFrom = %HELD_FROM%;
  const held = new Map();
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
    // A large string waits here under a one-time ref until the shell takes it (see `take` below);
    // its place in `texts` stays empty.
    const refs = texts.map(function (text, at) {
      if (text.length < heldFrom) return "";
      const ref = randomToken();
      held.set(ref, text);
      texts[at] = "";
      return ref;
    });
    return { header: JSON.stringify({ id: id, page: page, cmd: cmd, args: rest, text: names }), texts: texts, refs: refs };
  }

  function send(request) {
    if (!endpoint) queued.push(request);
    else if (request.refs.some(function (ref) { return ref !== ""; })) endpoint.call_held(request.header, request.texts, request.refs);
    else endpoint.call(request.header, request.texts);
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
  // The shell's own way in, through the engine rather than the web channel, for what is too large for
  // the channel's JSON: `take` hands over (once) the strings held under the refs of a call, or null
  // when one of them is not held by this document; `answer` takes an answer as the channel would.
  const transfer = {
    take(refs) {
      if (!Array.isArray(refs) || !refs.every(function (ref) { return typeof ref === "string" && held.has(ref); })) return null;
      return refs.map(function (ref) {
        const text = held.get(ref);
        held.delete(ref);
        // The engine would hand over a lone surrogate as three replacement characters; it is one.
        return text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
      });
    },
    answer: receiveAnswer,
  };
  Object.defineProperty(window, "__vornTransfer", { value: Object.freeze(transfer), writable: false, configurable: false, enumerable: false });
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
    ours.replace(QStringLiteral("%HELD_FROM%"), QString::number(held_text_from));
    ours.replace(QStringLiteral("%LABEL%"), QString::fromUtf8(QJsonDocument::fromVariant(QVariantList { label }).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
    return script + QStringLiteral("\n") + ours;
}
