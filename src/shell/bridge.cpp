#include "shell/bridge.h"

#include "shell/app_scheme.h"
#include "shell/request.h"
#include "storage/bytes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// 128 bits from the system's random source, as 32 hexadecimal digits.
QString random_ref()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<char const*>(words), sizeof words).toHex());
}

} // namespace

QStringList HeldAnswers::hold(AnswerText const& body, BridgeEndpoint const* owner)
{
    drop_expired();
    QStringList refs;
    qsizetype const size = qsizetype(body->size());
    for (qsizetype start = 0; start < size;) {
        qsizetype end = std::min(size, start + held_answer_piece);
        // A piece ends before a byte that starts a character, so that each reads as UTF-8 on its own
        // exactly as it would within the whole.
        for (qsizetype back = end; back > start + held_answer_piece / 2 && back < size; --back) {
            if ((static_cast<unsigned char>((*body)[std::size_t(back)]) & 0xC0) != 0x80) {
                end = back;
                break;
            }
        }
        QString ref = random_ref();
        // Every piece shares the one body: nothing of it is copied on the main thread.
        Held& held = m_held[ref] = Held { HeldPiece { body, start, end - start }, owner, {} };
        held.age.start();
        bool const marked = std::string_view(*body).substr(std::size_t(start)).starts_with("\xef\xbb\xbf");
        refs.push_back(marked ? QStringLiteral("+") + ref : std::move(ref));
        start = end;
    }
    return refs;
}

std::optional<HeldPiece> HeldAnswers::take(QStringView ref)
{
    drop_expired();
    auto found = m_held.find(ref);
    if (found == m_held.end())
        return std::nullopt;
    HeldPiece piece = std::move(found->second.piece);
    m_held.erase(found);
    return piece;
}

void HeldAnswers::drop_all_of(BridgeEndpoint const* owner)
{
    std::erase_if(m_held, [owner](auto const& entry) { return entry.second.owner == owner; });
}

void HeldAnswers::drop_expired()
{
    std::erase_if(m_held, [](auto const& entry) { return entry.second.age.hasExpired(held_answer_lifetime_ms); });
}

BridgeEndpoint::BridgeEndpoint(RequestHandler handler, QWebEnginePage* page, HeldAnswers* held, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_page(page)
    , m_held(held)
{
    if (page) {
        connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
            ++m_renderer;
            m_waiting.clear();
            m_taking = false;
            if (m_held)
                m_held->drop_all_of(this);
        });
    }
}

BridgeEndpoint::~BridgeEndpoint()
{
    if (m_held)
        m_held->drop_all_of(this);
}

namespace {

std::vector<std::string> utf8_texts(QStringList const& texts)
{
    std::vector<std::string> out;
    out.reserve(std::size_t(texts.size()));
    for (QString const& text : texts)
        out.push_back(utf8_from_utf16(std::u16string_view(reinterpret_cast<char16_t const*>(text.utf16()), std::size_t(text.size()))));
    return out;
}

// One held string as the page names it: its length in UTF-16 units, then the refs of its pieces.
struct HeldText {
    qsizetype units = 0;
    QStringList pieces;
};

// Runs a step of a page's request so that no exception leaves the Qt slot it runs in (Qt would end
// the program there): the exception is reported, and answers false. A command that was reached has
// been answered by the reply dropped on the way out.
template<typename Step>
bool contained(Step&& step) noexcept
{
    try {
        step();
        return true;
    } catch (std::exception const& error) {
        std::fprintf(stderr, "a request of a page failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "a request of a page failed\n");
    }
    return false;
}

std::optional<HeldText> read_held_text(QString const& refs)
{
    static QRegularExpression const form(QStringLiteral("^([0-9]{1,10}):([0-9a-f]{32}(,[0-9a-f]{32})*)$"));
    auto match = form.match(refs);
    if (!match.hasMatch())
        return std::nullopt;
    return HeldText { match.captured(1).toLongLong(), match.captured(2).split(u',') };
}

} // namespace

void BridgeEndpoint::call(QString const& header, QStringList const& texts)
{
    contained([&] {
        if (m_taking)
            m_waiting.push_back(Call { header, texts, {} });
        else
            m_handler(header, utf8_texts(texts));
    });
}

void BridgeEndpoint::call_held(QString const& header, QStringList const& texts, QStringList const& refs)
{
    if (contained([&] { m_waiting.push_back(Call { header, texts, refs }); }) && !m_taking)
        contained([this] { take_next(); });
}

void BridgeEndpoint::hand_over(QString const& header, std::vector<std::string> texts)
{
    contained([&] { m_handler(header, std::move(texts)); });
}

void BridgeEndpoint::take_next()
{
    while (!m_waiting.empty()) {
        Call call = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Each large string is held in pieces, one ref each; `owner` is the string a piece belongs to.
        QStringList pieces;
        std::vector<std::size_t> owner;
        std::vector<qsizetype> units(std::size_t(call.texts.size()), 0);
        qsizetype all_units = 0;
        bool well_formed = call.refs.size() == call.texts.size();
        for (qsizetype i = 0; well_formed && i < call.refs.size(); ++i) {
            if (call.refs[i].isEmpty())
                continue;
            auto held = read_held_text(call.refs[i]);
            well_formed = held && call.texts[i].isEmpty() && held->units >= held->pieces.size();
            // A call's large strings together are no longer than the largest document a page keeps
            // (UTF-8 has at least one byte per UTF-16 unit), so a length the page made up cannot have
            // the shell set aside room beyond that.
            all_units += well_formed ? held->units : 0;
            well_formed = well_formed && all_units <= qsizetype(limits::document_bytes);
            if (!well_formed)
                break;
            units[std::size_t(i)] = held->units;
            for (QString const& piece : held->pieces) {
                pieces.push_back(piece);
                owner.push_back(std::size_t(i));
            }
        }
        if (!well_formed) {
            // Strings that cannot be taken: the request is read without them and refused for that.
            hand_over(call.header, {});
            continue;
        }
        if (pieces.isEmpty() || !m_page) {
            contained([&] { m_handler(call.header, pieces.isEmpty() ? utf8_texts(call.texts) : std::vector<std::string> {}); });
            continue;
        }
        // Every piece is asked for at once, so that the page hands over one while the shell makes the
        // one before UTF-8 onto the end of its string (room for the longest it can be is set aside
        // first, so the string never moves). The engine answers in the order it was asked; a piece
        // that came early would wait for those before it. The call goes on when the last has come.
        struct Taking {
            QString header;
            std::vector<std::string> texts;
            std::vector<qsizetype> units; // each string's length in UTF-16 units, as the page gave it
            std::vector<std::size_t> owner;
            std::map<std::size_t, QString> early;
            std::size_t next = 0;
            std::size_t answered = 0;
            bool complete = true;
        };
        std::shared_ptr<Taking> taking;
        bool room = contained([&] {
            taking = std::make_shared<Taking>(Taking { call.header, utf8_texts(call.texts), std::move(units), std::move(owner), {} });
            for (std::size_t i = 0; i < taking->texts.size(); ++i) {
                if (taking->units[i] > 0)
                    taking->texts[i].reserve(std::size_t(taking->units[i]) * 3);
            }
        });
        if (!room) {
            hand_over(call.header, {});
            continue;
        }
        m_taking = true;
        for (qsizetype at = 0; at < pieces.size(); ++at) {
            QString script = QStringLiteral("window.__vornTransfer.take(\"%1\")").arg(pieces[at]);
            m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self = QPointer(this), renderer = m_renderer, taking, at = std::size_t(at)](QVariant const& piece) {
                if (!self || self->m_renderer != renderer)
                    return;
                Taking& t = *taking;
                bool const kept = contained([&] {
                    if (piece.typeId() != QMetaType::QString)
                        t.complete = false;
                    else if (t.complete)
                        t.early.emplace(at, piece.toString());
                    for (auto found = t.early.find(t.next); t.complete && found != t.early.end(); found = t.early.find(t.next)) {
                        // A piece that starts with a dot came behind one of its own (see `take` in the page).
                        QStringView text = found->second;
                        if (text.startsWith(u'.'))
                            text = text.mid(1);
                        std::size_t string = t.owner[t.next];
                        t.units[string] -= text.size();
                        t.complete = t.units[string] >= 0;
                        append_utf8(t.texts[string], std::u16string_view(reinterpret_cast<char16_t const*>(text.utf16()), std::size_t(text.size())));
                        t.early.erase(found);
                        ++t.next;
                    }
                });
                // A piece that could not be kept leaves the string incomplete.
                t.complete = t.complete && kept;
                if (++t.answered < t.owner.size())
                    return;
                // A string shorter than the page said it was lost something on the way.
                t.complete = t.complete && std::ranges::all_of(t.units, [](qsizetype left) { return left == 0; });
                if (t.complete) {
                    self->hand_over(t.header, std::move(t.texts));
                } else {
                    // The page no longer holds them (it took them itself, or it is another document
                    // now), or they came changed: the request is read without them and refused for
                    // that, so it is still answered.
                    self->hand_over(t.header, {});
                }
                self->m_taking = false;
                contained([&] { self->take_next(); });
            });
        }
        return;
    }
}

void BridgeEndpoint::deliver(QString const& header, AnswerText const& text)
{
    if (!text)
        emit answer(header, QString());
    else if (qsizetype(text->size()) < held_text_from || !m_held)
        emit answer(header, QString::fromUtf8(text->data(), qsizetype(text->size())));
    else
        emit answer_held(header, m_held->hold(text, this).join(u','));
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
  const heldPiece = %HELD_PIECE%;
  const heldAt = %HELD_AT%;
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
    // A large string waits here in pieces, each under a one-time ref, until the shell takes them
    // (see `take` below); its place in `texts` stays empty, and its refs follow its length.
    const refs = texts.map(function (text, at) {
      if (text.length < heldFrom) return "";
      texts[at] = "";
      const pieceRefs = [];
      for (let start = 0; start < text.length;) {
        let end = Math.min(text.length, start + heldPiece);
        // A piece never ends behind the first half of a surrogate pair.
        if (end < text.length && /[\ud800-\udbff]/.test(text[end - 1])) end -= 1;
        const ref = randomToken();
        held.set(ref, text.slice(start, end));
        pieceRefs.push(ref);
        start = end;
      }
      return text.length + ":" + pieceRefs.join(",");
    });
    return { header: JSON.stringify({ id: id, page: page, cmd: cmd, args: rest, text: names }), texts: texts, refs: refs };
  }

  function send(request) {
    if (!endpoint) queued.push(request);
    else if (request.refs.some(function (ref) { return ref !== ""; })) endpoint.call_held(request.header, request.texts, request.refs);
    else endpoint.call(request.header, request.texts);
  }

  // The call an answer's header is for, if it is one of this document's calls still waiting.
  function answered(header) {
    let message;
    try { message = JSON.parse(header); } catch (_) { return null; }
    if (message.page !== page || !pending.has(message.id)) return null;
    return message;
  }

  function settle(message, text) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    const value = message.text === true ? text : message.value;
    if (message.ok) call.resolve(value);
    else call.reject(typeof value === "string" ? new Error(value) : value);
  }

  function receiveAnswer(header, text) {
    const message = answered(header);
    if (message) settle(message, text);
  }

  // A large string answer waits at the app's origin in pieces, each under a ref only this document is
  // told; they are fetched side by side and read as UTF-8 text while they arrive. Every piece ends on
  // a character, so each reads alone as it would within the whole. Reading drops a byte-order mark at
  // a piece's very start: the shell marks the ref of such a piece with a "+", and the mark is put back.
  function receiveHeldAnswer(header, refs) {
    const message = answered(header);
    if (!message) return;
    const fail = function () {
      settle({ id: message.id, ok: false, text: true }, "the answer to a call could not be read from the app");
    };
    const pieces = refs.split(",").map(function (marked) {
      const mark = marked.startsWith("+") ? "\ufeff" : "";
      const ref = mark ? marked.slice(1) : marked;
      return new Promise(function (resolve, reject) {
        const request = new XMLHttpRequest();
        request.open("GET", heldAt + encodeURIComponent(ref));
        request.overrideMimeType("text/plain; charset=utf-8");
        request.onload = function () {
          if (request.status === 200) resolve(mark + request.responseText);
          else reject(new Error("not served"));
        };
        request.onerror = reject;
        request.onabort = reject;
        request.send();
      });
    });
    Promise.all(pieces).then(function (texts) { settle(message, texts.length === 1 ? texts[0] : texts.join("")); }).catch(fail);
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

  // The engine's channel transport belongs to the window's frame, not to one document: the answer to
  // a message that the document before a reload sent arrives in this one, where Qt's client would take
  // it for the answer to its own message of that number (or fail on a number it has no call for). So
  // every message of this document carries the document's token in its id, and an answer without it
  // is another document's and is dropped.
  function documentTransport(engine) {
    const prefix = page + ":";
    const responseType = 10;
    const transport = {
      onmessage: null,
      send(data) {
        let text = typeof data === "string" ? data : JSON.stringify(data);
        // Qt's client writes the id last; a message of any other shape is read and written again.
        const tail = /"id":(-?\d+)\}$/.exec(text);
        if (tail) {
          text = text.slice(0, tail.index) + '"id":"' + prefix + tail[1] + '"}';
        } else {
          try {
            const message = JSON.parse(text);
            if (message !== null && typeof message === "object" && message.id !== undefined) {
              message.id = prefix + message.id;
              text = JSON.stringify(message);
            }
          } catch (_) {}
        }
        engine.send(text);
      },
    };
    engine.onmessage = function (event) {
      let message = event.data;
      if (typeof message === "string") {
        try { message = JSON.parse(message); } catch (_) { return; }
      }
      if (message === null || typeof message !== "object") return;
      if (message.type === responseType) {
        if (typeof message.id !== "string" || !message.id.startsWith(prefix)) return;
        message.id = Number(message.id.slice(prefix.length));
      }
      if (transport.onmessage) transport.onmessage({ data: message });
    };
    return transport;
  }

  new QWebChannel(documentTransport(qt.webChannelTransport), function (channel) {
    endpoint = channel.objects.vorn;
    endpoint.answer.connect(receiveAnswer);
    endpoint.answer_held.connect(receiveHeldAnswer);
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
  // the channel's JSON: `take` hands over (once) a piece of a call's string held under a ref, or null
  // when this document holds nothing under it. The pieces are looked at one by one as they go, so
  // the call itself is sent at once and the shell reads one piece while the page readies the next.
  const transfer = {
    take(ref) {
      if (typeof ref !== "string" || !held.has(ref)) return null;
      let piece = held.get(ref);
      held.delete(ref);
      // The engine would hand over a lone surrogate as three replacement characters; it is one.
      // (No piece ends between the halves of a pair, so each piece can be looked at alone.)
      if (/[\ud800-\udfff]/.test(piece)) piece = piece.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
      // The engine drops a byte-order mark at the very start of a string: a piece that starts with
      // one, or with a dot, goes behind a dot of its own, which the shell takes off again. Other
      // pieces go as they are, never copied.
      const first = piece.charCodeAt(0);
      return first === 0xfeff || first === 0x2e ? "." + piece : piece;
    },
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
    auto literal = [](QString const& text) {
        return QString::fromUtf8(QJsonDocument::fromVariant(QVariantList { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    };
    ours.replace(QStringLiteral("%HELD_FROM%"), QString::number(held_text_from));
    ours.replace(QStringLiteral("%HELD_PIECE%"), QString::number(held_text_piece));
    ours.replace(QStringLiteral("%HELD_AT%"), literal(app_origin::url(QString::fromLatin1(held_answer_path)).toString()));
    ours.replace(QStringLiteral("%LABEL%"), literal(label));
    return script + QStringLiteral("\n") + ours;
}
