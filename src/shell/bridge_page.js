// @ts-check
// Our side of the page bridge, after Qt's own web channel client. Pages see `window.__vorn`
// with invoke, listen and emit; answers are matched to requests by id, so no promise is left hanging.
// Each document draws a token of its own: answers carry it back, and an answer meant for another
// document of this window (one before a reload) is never taken for one of ours.
// A call's string arguments travel beside its JSON header, so a document is escaped and read once.
//
// The file is one function expression: the shell embeds it at build time and runs it at the start of
// every document with the window's settings, written behind it as the call's argument (see
// bridge_script.cpp). Nothing may follow the closing parenthesis but comments.
(/** @param {BridgeSettings} settings */ function (settings) {
  "use strict";
  const label = settings.label;
  function randomToken() {
    return Array.from(crypto.getRandomValues(new Uint32Array(4)), function (n) { return n.toString(16).padStart(8, "0"); }).join("");
  }
  const page = randomToken();
  const heldFrom = settings.heldFrom;
  const heldPiece = settings.heldPiece;
  const heldAt = settings.heldAt;

  // The document starts in the window's theme: its root carries it before any script of the page has
  // run, so the page's style sheet draws the very first frame in the window's colours. A page that
  // chooses its theme itself sets the attribute again later.
  /** @param {Element} root */
  function startInWindowTheme(root) {
    if ((settings.theme === "dark" || settings.theme === "light") && !root.hasAttribute("data-theme")) root.setAttribute("data-theme", settings.theme);
  }
  if (document.documentElement) startInWindowTheme(document.documentElement);
  else {
    new MutationObserver(function (_records, observer) {
      if (!document.documentElement) return;
      observer.disconnect();
      startInWindowTheme(document.documentElement);
    }).observe(document, { childList: true });
  }
  /** @type {Map<string, string>} */
  const held = new Map();
  /** @type {Map<number, { resolve: (value: unknown) => void, reject: (reason: unknown) => void }>} */
  const pending = new Map();
  /** @type {Map<string, Set<(payload: unknown) => void>>} */
  const listeners = new Map();
  /** @type {BridgeRequest[]} */
  const queued = [];
  /** @type {BridgeEndpointObject | null} */
  let endpoint = null;
  let nextId = 1;

  /**
   * The JSON header and the top-level string arguments of one call, taken when the call is made.
   * @param {number} id
   * @param {string} cmd
   * @param {unknown} args
   * @returns {BridgeRequest}
   */
  function encode(id, cmd, args) {
    let rest = args;
    /** @type {string[]} */
    const names = [];
    /** @type {string[]} */
    const texts = [];
    if (args !== null && typeof args === "object" && !Array.isArray(args)) {
      const fields = /** @type {Record<string, unknown>} */ (args);
      /** @type {Record<string, unknown>} */
      const others = {};
      rest = others;
      for (const key of Object.keys(fields)) {
        if (typeof fields[key] === "string") {
          names.push(key);
          texts.push(/** @type {string} */ (fields[key]));
        } else {
          others[key] = fields[key];
        }
      }
    }
    // A large string waits here in pieces, each under a one-time ref, until the shell takes them
    // (see `take` below); its place in `texts` stays empty, and its refs follow its length.
    const refs = texts.map(function (text, at) {
      if (text.length < heldFrom) return "";
      texts[at] = "";
      /** @type {string[]} */
      const pieceRefs = [];
      for (let start = 0; start < text.length;) {
        let end = Math.min(text.length, start + heldPiece);
        // A piece never ends behind the first half of a surrogate pair.
        if (end < text.length && /[\ud800-\udbff]/.test(/** @type {string} */ (text[end - 1]))) end -= 1;
        const ref = randomToken();
        held.set(ref, text.slice(start, end));
        pieceRefs.push(ref);
        start = end;
      }
      return text.length + ":" + pieceRefs.join(",");
    });
    return { header: JSON.stringify({ id: id, page: page, cmd: cmd, args: rest, text: names }), texts: texts, refs: refs };
  }

  /** @param {BridgeRequest} request */
  function send(request) {
    if (!endpoint) queued.push(request);
    else if (request.refs.some(function (ref) { return ref !== ""; })) endpoint.call_held(request.header, request.texts, request.refs);
    else endpoint.call(request.header, request.texts);
  }

  /**
   * The call an answer's header is for, if it is one of this document's calls still waiting.
   * @param {string} header
   * @returns {BridgeAnswer | null}
   */
  function answered(header) {
    /** @type {BridgeAnswer} */
    let message;
    try { message = JSON.parse(header); } catch (_) { return null; }
    if (message.page !== page || !pending.has(message.id)) return null;
    return message;
  }

  /**
   * @param {BridgeAnswer} message
   * @param {string} text
   */
  function settle(message, text) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    const value = message.text === true ? text : message.value;
    if (message.ok) call.resolve(value);
    else call.reject(typeof value === "string" ? new Error(value) : value);
  }

  /**
   * @param {string} header
   * @param {string} text
   */
  function receiveAnswer(header, text) {
    const message = answered(header);
    if (message) settle(message, text);
  }

  // A large string answer waits at the app's origin in pieces, each under a ref only this document is
  // told; they are fetched side by side and read as UTF-8 text while they arrive. Every piece ends on
  // a character, so each reads alone as it would within the whole. Reading drops a byte-order mark at
  // a piece's very start: the shell marks the ref of such a piece with a "+", and the mark is put back.
  /**
   * @param {string} header
   * @param {string} refs
   */
  function receiveHeldAnswer(header, refs) {
    const message = answered(header);
    if (!message) return;
    const fail = function () {
      settle({ id: message.id, ok: false, text: true }, "the answer to a call could not be read from the app");
    };
    const pieces = refs.split(",").map(function (marked) {
      const mark = marked.startsWith("+") ? "\ufeff" : "";
      const ref = mark ? marked.slice(1) : marked;
      return new Promise(/** @param {(text: string) => void} resolve @param {(reason: unknown) => void} reject */ function (resolve, reject) {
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
    Promise.all(pieces).then(function (texts) { settle(message, texts.length === 1 ? /** @type {string} */ (texts[0]) : texts.join("")); }).catch(fail);
  }

  /** @param {string} text */
  function receiveEvent(text) {
    /** @type {{ event?: unknown, payload?: unknown }} */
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
  /**
   * @param {ChannelTransport} engine
   * @returns {ChannelTransport}
   */
  function documentTransport(engine) {
    const prefix = page + ":";
    const responseType = 10;
    /** @type {ChannelTransport} */
    const transport = {
      onmessage: null,
      /** @param {unknown} data */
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
      /** @type {any} */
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

  // The shell draws the document's dialogs (alert, confirm, prompt, the file chooser) in the theme
  // the document shows: it is told that theme once it can be, and again whenever it changes.
  /** @type {string | null} */
  let toldTheme = null;
  function tellTheme() {
    const root = document.documentElement;
    const theme = (root && root.dataset.theme) || "";
    if (!endpoint || theme === toldTheme) return;
    toldTheme = theme;
    endpoint.note_theme(theme);
  }
  new MutationObserver(tellTheme).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-theme"] });

  new QWebChannel(documentTransport(qt.webChannelTransport), function (channel) {
    const vorn = endpoint = channel.objects.vorn;
    vorn.answer.connect(receiveAnswer);
    vorn.answer_held.connect(receiveHeldAnswer);
    vorn.event.connect(receiveEvent);
    for (const request of queued.splice(0)) send(request);
    tellTheme();
  });

  const bridge = {
    label: label,
    // The window's theme as it was when this document started; each later change comes as an event.
    theme: settings.theme,
    /**
     * @param {unknown} cmd
     * @param {unknown} [args]
     * @returns {Promise<unknown>}
     */
    invoke(cmd, args) {
      return new Promise(function (resolve, reject) {
        const id = nextId++;
        const request = encode(id, String(cmd), args === undefined ? {} : args);
        pending.set(id, { resolve: resolve, reject: reject });
        send(request);
      });
    },
    /**
     * @param {string} event
     * @param {(payload: unknown) => void} handler
     */
    listen(event, handler) {
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, handlers = new Set());
      const registered = handlers;
      registered.add(handler);
      return function () { registered.delete(handler); };
    },
    /**
     * @param {string} event
     * @param {unknown} [payload]
     */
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
    /** @param {unknown} ref */
    take(ref) {
      if (typeof ref !== "string" || !held.has(ref)) return null;
      let piece = /** @type {string} */ (held.get(ref));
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
})
