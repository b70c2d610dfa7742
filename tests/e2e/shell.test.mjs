import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import {
  appBinary,
  appEnvironment,
  invoke,
  launchApp,
  launchWithService,
  makeHome,
  run,
  startHelper,
  startWindowManager,
  waitFor,
  xWindow,
} from "./harness.mjs";

const title = "vorn! Messenger";

describe("the buddy-list window", () => {
  const home = makeHome();
  let app;
  let page;

  before(async () => {
    app = await launchApp(home);
    page = await app.page("/index.html");
    await page.waitForSelector("[data-testid=titlebar]");
  });

  after(async () => {
    await app?.stop();
    home.remove();
  });

  it("opens 300 x 620, frameless and centred, and cannot shrink below 240 x 420", async () => {
    const size = await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
    assert.deepEqual(size, { width: 300, height: 620 });
    assert.deepEqual(await invoke(page, "plugin:window|is_decorated"), { ok: true, value: false });

    const window = await xWindow(title);
    assert.equal(window.width, 300);
    assert.equal(window.height, 620);
    const screen = await page.evaluate(() => ({ width: screen.width, height: screen.height }));
    assert.ok(Math.abs(window.x + window.width / 2 - screen.width / 2) <= 1, `x ${window.x} is centred`);
    assert.ok(Math.abs(window.y + window.height / 2 - screen.height / 2) <= 1, `y ${window.y} is centred`);
    // The window manager is told the minimum size, and that the window has no decorations.
    assert.match(window.hints, /program specified minimum size: 240 by 420/);
    assert.match(window.hints, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x\w+, 0x0/);
  });

  it("is served from the embedded table with the policy in a meta element", async () => {
    assert.equal(page.url(), "vorn-app://localhost/index.html");
    const policy = await page.evaluate(
      () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "",
    );
    const scriptSources = /script-src ([^;]*)/.exec(policy)?.[1].split(" ") ?? [];
    assert.equal(scriptSources[0], "'self'");
    // One hash for each module of the built pages, those a page loads later included.
    const built = new URL("../../dist/assets/", import.meta.url);
    const moduleHashes = readdirSync(built)
      .filter((file) => file.endsWith(".js"))
      .map((file) => `'sha256-${createHash("sha256").update(readFileSync(new URL(file, built))).digest("base64")}'`);
    assert.deepEqual(scriptSources.filter((source) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(source)).sort(), moduleHashes.sort());
    assert.equal(await page.title(), title);
    // The policy is in force: an inline script does not run.
    const inlineRan = await page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.head.append(script);
      await new Promise((resolve) => setTimeout(resolve, 50));
      return window.__inlineRan === true;
    });
    assert.equal(inlineRan, false);
    // The sound comes from the same origin.
    const soundBytes = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const request = new XMLHttpRequest();
          request.open("GET", "./messenger-buzz-2.mp3");
          request.responseType = "arraybuffer";
          request.onload = () => resolve(request.response.byteLength);
          request.onerror = () => reject(new Error("load failed"));
          request.send();
        }),
    );
    assert.equal(soundBytes, readFileSync(new URL("../../web/messenger-buzz-2.mp3", import.meta.url)).length);
  });

  it("answers every call, one read leniently, and keeps answering after a reload", async () => {
    // A string cut inside an emoji: JSON.stringify writes the lone surrogate as an escape.
    const heard = await page.evaluate(async () => {
      const got = new Promise((resolve) => {
        const stop = window.__vorn.listen("vorn://lenient", (payload) => {
          stop();
          resolve(payload);
        });
      });
      const answer = await window.__vorn.invoke("plugin:event|emit_to", {
        event: "vorn://lenient",
        target: "buddy-list",
        payload: { text: "cut \ud83d" },
      });
      return { answer, payload: await got };
    });
    assert.equal(heard.answer, null);
    assert.equal(heard.payload.text, "cut \ufffd");
    assert.equal(heard.payload.label, "buddy-list");
    const lone = await invoke(page, "plugin:window|title", { label: "x\udc00" });
    assert.deepEqual(lone, { ok: false, error: "window not found" });

    await page.reload();
    await page.waitForSelector("[data-testid=titlebar]");
    assert.deepEqual(await invoke(page, "plugin:window|title"), { ok: true, value: title });
  });

  it("takes no answer of the web channel meant for another document of its window", async () => {
    const errors = [];
    const heard = (error) => errors.push(error.message);
    page.on("pageerror", heard);
    try {
      // The channel's own answers as they reach this document when they were meant for the one before
      // a reload: numbered as that document numbered its messages (this one's next numbers among
      // them), or tagged as another document's.
      const outcome = await page.evaluate(async () => {
        const engine = window.qt.webChannelTransport;
        const pending = window.__vorn.invoke("plugin:window|title");
        const thrown = [];
        for (let id = -1; id < 64; id++) {
          for (const foreign of [id, `${"0".repeat(32)}:${id}`, String(id)]) {
            try {
              engine.onmessage({ data: JSON.stringify({ type: 10, id: foreign, data: null }) });
            } catch (error) {
              thrown.push(`${foreign}: ${error.message}`);
            }
          }
        }
        return { thrown, title: await pending, again: await window.__vorn.invoke("plugin:window|title") };
      });
      assert.deepEqual(outcome, { thrown: [], title, again: title });

      // The same for real: a burst of calls, and the page reloads before their answers can all arrive.
      // The old document titles itself (the window shows a title its page sets), so that its answers
      // read otherwise than the new document's: the reload gives the window its own title back.
      const oldTitle = "the document before the reload";
      await page.evaluate((oldTitle) => (document.title = oldTitle), oldTitle);
      await waitFor("the window to show the old document's title", async () => (await invoke(page, "plugin:window|title")).value === oldTitle);
      await page.evaluate(() => {
        window.__beforeReload = true;
        for (let i = 0; i < 200; i++) window.__vorn.invoke("plugin:window|title").catch(() => {});
        setTimeout(() => location.reload(), 0);
      });
      // The old document still answers until the reload has replaced it: wait for the new one. Every
      // answer the new one takes is its own.
      const taken = [];
      await waitFor("the reloaded page's bridge", async () => {
        if (await page.evaluate(() => window.__beforeReload === true)) return false;
        const answer = await invoke(page, "plugin:window|title");
        taken.push(answer);
        return answer.value === title;
      });
      // One more round trip, so that whatever was still on its way has arrived.
      taken.push(await invoke(page, "plugin:window|title"));
      assert.deepEqual(taken.filter((answer) => answer.value !== title), [], "answers meant for the old document");
      assert.deepEqual(taken.at(-1), { ok: true, value: title });
      assert.deepEqual(errors, []);
    } finally {
      page.off("pageerror", heard);
    }
  });

  it("carries large arguments and answers exactly, answers calls made meanwhile, and hands each over once", async () => {
    // Started here and awaited below, so that no single look into the page waits on the transfer.
    await page.evaluate(() => {
      window.__crossed = null;
      (async () => {
        // The refs the shim gives the large argument's pieces, and the addresses it fetches the answer from.
        const transport = window.qt.webChannelTransport;
        const send = transport.send;
        const sent = [];
        transport.send = function (message) {
          sent.push(String(message).slice(0, 4096));
          return send.call(this, message);
        };
        const open = XMLHttpRequest.prototype.open;
        const fetched = [];
        XMLHttpRequest.prototype.open = function (method, url, ...rest) {
          fetched.push(String(url));
          return open.call(this, method, url, ...rest);
        };
        // Several pieces each way; a byte-order mark at the very start, characters of every UTF-8
        // length, a surrogate pair on every side of a piece's end, and a lone one.
        const unit = '\ufeffgrüße 😀 "q" \\ \u2028\n\t\u0001 €𝄞';
        // The answer (half as long again in UTF-8) is longer than a piece of an answer, a document.
        const body = unit.repeat(Math.ceil((14.5 * 1024 * 1024) / unit.length));
        // The refusal names the event, so the answer holds the whole argument again.
        const event = `${body}cut \ud83d`;
        const large = window.__vorn.invoke("plugin:event|emit", { event, payload: null });
        const meanwhile = window.__vorn.invoke("plugin:window|title");
        const [answer, title] = await Promise.allSettled([large, meanwhile]);
        transport.send = send;
        XMLHttpRequest.prototype.open = open;
        const want = `event ${body}cut \ufffd may not be emitted by a page`;
        const got = answer.reason?.message ?? "";
        let differs = 0;
        while (differs < want.length && want[differs] === got[differs]) differs++;
        const refs = sent.map((message) => /"\d+:((?:[0-9a-f]{32},)+[0-9a-f]{32})"\]/.exec(message)?.[1]).find(Boolean) ?? "";
        const status = (url) =>
          new Promise((resolve) => {
            const request = new XMLHttpRequest();
            request.open("GET", url);
            request.onload = () => resolve(request.status);
            request.onerror = () => resolve("refused");
            request.send();
          });
        return {
          exact: answer.status === "rejected" && got === want,
          differs: JSON.stringify([got.length, want.length, differs, got.slice(differs, differs + 8)]),
          title: title.value,
          refs,
          takenAgain: window.__vornTransfer.take(refs.split(",")[0]),
          fetched,
          fetchedAgain: await status(fetched[0]),
          madeUp: await status(fetched[0].replace(/[0-9a-f]{32}$/, "0".repeat(32))),
        };
      })().then(
        (result) => (window.__crossed = result),
        (error) => (window.__crossed = { error: String(error) }),
      );
    });
    const crossed = await waitFor("the answer to the large call", () => page.evaluate(() => window.__crossed), { timeout: 120000 });
    assert.equal(crossed.error, undefined);
    assert.equal(crossed.exact, true, `the answer came back changed (length, wanted, first difference: ${crossed.differs})`);
    assert.equal(crossed.title, title);
    assert.ok(crossed.refs.split(",").length > 1, `the argument went in pieces: ${crossed.refs}`);
    assert.equal(crossed.takenAgain, null);
    assert.ok(crossed.fetched.length > 1, "the answer came in pieces");
    for (const url of crossed.fetched) assert.match(url, /^vorn-app:\/\/localhost\/\.answer\/[0-9a-f]{32}$/);
    assert.equal(crossed.fetchedAgain, "refused");
    assert.equal(crossed.madeUp, "refused");

    // A call whose string cannot be taken whole is still answered, refused: the page took a piece
    // away itself, what came is shorter than the length the call gave, or the length given is beyond
    // any document (the shell sets no room aside for it).
    for (const tamper of ["take a piece", "claim more", "claim far more"]) {
      const answer = await page.evaluate(async (tamper) => {
        const transport = window.qt.webChannelTransport;
        const send = transport.send;
        transport.send = function (message) {
          const text = String(message);
          const held = /"(\d+):((?:[0-9a-f]{32},)*[0-9a-f]{32})"\]/.exec(text.slice(0, 4096));
          if (held && tamper === "take a piece") window.__vornTransfer.take(held[2].split(",")[0]);
          if (held && tamper === "claim more") return send.call(this, text.replace(held[0], `"${Number(held[1]) + 1}:${held[2]}"]`));
          if (held && tamper === "claim far more") return send.call(this, text.replace(held[0], `"9999999999:${held[2]}"]`));
          return send.call(this, message);
        };
        const answer = await window.__vorn.invoke("plugin:event|emit", { event: "x".repeat(2500 * 1024), payload: null }).then(
          () => "resolved",
          (error) => error.message,
        );
        transport.send = send;
        return answer;
      }, tamper);
      assert.match(answer, /^invalid request: the string arguments do not match their names$/, tamper);
    }

    // A ref of another document is not held by this one.
    await page.reload();
    await page.waitForSelector("[data-testid=titlebar]");
    assert.equal(await page.evaluate((ref) => window.__vornTransfer.take(ref), crossed.refs.split(",")[1]), null);
    assert.deepEqual(await invoke(page, "plugin:window|title"), { ok: true, value: title });
  });

  it("answers a large document read back exactly, a byte-order mark at the start of any piece kept", async () => {
    // Signed out, the store keeps the document in memory: the answer's way to the page is the same.
    const results = await page.evaluate(async () => {
      const unit = "grüße 😀 \"q\" \\ \u2028\n €𝄞 ";
      const outcome = {};
      for (const [name, document] of Object.entries({ "a mark first": "\ufeff" + unit.repeat(8000), "a mark last only": unit.repeat(8000) + "\ufeff" })) {
        const written = await window.__vorn.invoke("cache_write", { json: document }).then(() => "ok", (error) => JSON.stringify(error));
        const read = written === "ok" ? await window.__vorn.invoke("cache_read") : null;
        outcome[name] = { written, exact: read === document, length: read?.length, want: document.length };
      }
      await window.__vorn.invoke("cache_clear");
      // An answer longer than a document, whose second piece starts with a mark: the refusal of an
      // event name repeats the name after "event " (six bytes), so the first piece ends just before it.
      const name = "x".repeat(20 * 1024 * 1024 - 6) + "\ufeff" + "tail";
      const want = `event ${name} may not be emitted by a page`;
      const got = await window.__vorn.invoke("plugin:event|emit", { event: name, payload: null }).then(() => "", (error) => error.message);
      outcome["a mark at the second piece's start"] = { written: "ok", exact: got === want, length: got.length, want: want.length };
      return outcome;
    });
    for (const [name, result] of Object.entries(results)) {
      assert.equal(result.written, "ok", name);
      assert.ok(result.exact, `${name}: read back changed (${result.length} of ${result.want} units)`);
    }
  });

  it("keeps every file of the web engine inside the data folder", async () => {
    const outside = [];
    const visit = (folder) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const path = join(folder, entry.name);
        if (path === join(home.dataHome, "net.vorn.messenger")) continue;
        if (entry.name === "QtWebEngine" || entry.name === "vorn-messenger") outside.push(path);
        if (entry.isDirectory()) visit(path);
      }
    };
    visit(home.root);
    assert.deepEqual(outside, []);
    assert.ok(existsSync(join(home.dataHome, "net.vorn.messenger", "webview")));
  });

  it("refuses commands the window is not entitled to", async () => {
    const refused = await invoke(page, "plugin:window|set_size", { width: 100, height: 100 });
    assert.deepEqual(refused, { ok: false, error: "Command plugin:window|set_size not allowed by ACL" });
    const unknown = await invoke(page, "plugin:updater|check");
    assert.deepEqual(unknown, { ok: false, error: "Command plugin:updater|check not allowed by ACL" });
  });

  it("comes forward when the app is launched again, and the second launch exits", async () => {
    assert.deepEqual(await invoke(page, "plugin:window|hide"), { ok: true, value: null });
    await waitFor("the window to hide", async () => (await invoke(page, "plugin:window|is_visible")).value === false);
    const second = await run(appBinary, [], { env: appEnvironment(home, 0), timeout: 20000 });
    assert.equal(second.stdout, "");
    await waitFor("the window to show", async () => (await invoke(page, "plugin:window|is_visible")).value === true);
    assert.equal(app.child.exitCode, null, "the first copy still runs");
  });
});

describe("the harness", () => {
  it("stops an app that never offers its debugging port and shows what it printed", async () => {
    const home = makeHome();
    try {
      await assert.rejects(launchApp(home, { QT_QPA_PLATFORM: "no-such-platform" }), (error) => {
        assert.match(error.message, /debugging port/);
        assert.match(error.message, /--- the app's output ---\n[^]*no-such-platform/);
        return true;
      });
    } finally {
      home.remove();
    }
  });
});

describe("window state", () => {
  it("keeps the size and position across a restart", async () => {
    const home = makeHome();
    try {
      let app = await launchApp(home);
      let page = await app.page("/index.html");
      const window = await xWindow(title);
      await run("xdotool", ["windowsize", window.id, "340", "700"]);
      await run("xdotool", ["windowmove", window.id, "50", "60"]);
      const stateFile = join(home.dataHome, "net.vorn.messenger", ".window-state.json");
      await waitFor("the state file", () => {
        if (!existsSync(stateFile)) return false;
        const saved = JSON.parse(readFileSync(stateFile, "utf8"))["buddy-list"];
        return saved && saved.x === 50 && saved.y === 60 && saved.width === 340 && saved.height === 700;
      });
      await app.stop();

      app = await launchApp(home);
      page = await app.page("/index.html");
      await page.waitForSelector("[data-testid=titlebar]");
      const restored = await xWindow(title);
      assert.deepEqual(
        { x: restored.x, y: restored.y, width: restored.width, height: restored.height },
        { x: 50, y: 60, width: 340, height: 700 },
      );
      await app.stop();
    } finally {
      home.remove();
    }
  });
});

describe("window state of a fixed-size window", () => {
  it("brings the window back where it was left, at the size it is opened with", async () => {
    const home = makeHome();
    const stateFile = join(home.dataHome, "net.vorn.messenger", ".window-state.json");
    let app;
    // Signed out, the buddy list closes every conversation window as it starts: this one opens after.
    const open = async () => {
      app = await launchApp(home);
      const buddyList = await app.page("/index.html");
      await buddyList.waitForSelector("button.vm-signin-btn");
      const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
        options: { label: "chat-fixed", url: "chat.html?peer=fixed", title: "fixed", width: 400, height: 300, resizable: false, center: true },
      });
      assert.deepEqual(opened, { ok: true, value: null });
      const chat = await app.page("/chat.html");
      // Found by the title it shows now (its page sets one of its own as it starts).
      return waitFor("the fixed-size window", async () => xWindow((await invoke(chat, "plugin:window|title")).value));
    };
    try {
      let window = await open();
      assert.deepEqual({ width: window.width, height: window.height }, { width: 400, height: 300 });
      await run("xdotool", ["windowmove", window.id, "70", "80"]);
      await waitFor("the state file", () => {
        if (!existsSync(stateFile)) return false;
        const saved = JSON.parse(readFileSync(stateFile, "utf8"))["chat-fixed"];
        return saved && saved.x === 70 && saved.y === 80;
      });
      await app.stop();
      // A size kept for it (by an earlier version, or edited) does not change a window the user cannot resize.
      const state = JSON.parse(readFileSync(stateFile, "utf8"));
      writeFileSync(stateFile, JSON.stringify({ ...state, "chat-fixed": { ...state["chat-fixed"], width: 640, height: 480 } }));

      window = await open();
      assert.deepEqual({ x: window.x, y: window.y, width: window.width, height: window.height }, { x: 70, y: 80, width: 400, height: 300 });
    } finally {
      await app?.stop();
      home.remove();
    }
  });
});

describe("window titles", () => {
  const home = makeHome();
  let service;
  let app;
  let buddyList;

  before(async () => {
    service = await startDevService();
    ({ app, buddyList } = await launchWithService(home, service));
    assert.equal((await invoke(buddyList, "sign_in")).ok, true);
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    home.remove();
  });

  /** The title the X window labelled `label` carries for the task bar and the window switcher. */
  async function taskBarTitle(label) {
    const shown = (await invoke(buddyList, "plugin:window|title", { label })).value;
    const { hints } = await xWindow(shown.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
    return { shown, netName: /_NET_WM_NAME\(UTF8_STRING\) = "([^"]*)"/.exec(hints)?.[1] };
  }

  it("gives each window the title it was opened with, not its document's, and follows a title its page sets", async () => {
    // The dialogs as the chats manager opens them: their pages all come with the title "vorn! Messenger".
    const dialogs = [
      [{ kind: "prefs" }, "Messenger Preferences", 500, 400],
      [{ kind: "add" }, "Add to Messenger List", 340, 330],
      [{ kind: "about" }, "About vorn! Messenger", 300, 270],
    ];
    const pages = {};
    for (const [dialog, dialogTitle, width, height] of dialogs) {
      const label = `dialog-${dialog.kind}`;
      const query = new URLSearchParams({ d: JSON.stringify(dialog) });
      const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
        options: { label, url: `dialog.html?${query}`, title: dialogTitle, width, height, resizable: false, center: true, decorations: false, dragDropEnabled: false },
      });
      assert.deepEqual(opened, { ok: true, value: null });
      pages[dialog.kind] = await app.page(`/dialog.html?${query}`);
      await pages[dialog.kind].waitForSelector("section.vm-win .vm-titlebar", { timeout: 20000 });
      assert.equal(await pages[dialog.kind].title(), title, "the document's own title");
      assert.deepEqual(await taskBarTitle(label), { shown: dialogTitle, netName: dialogTitle });
    }
    assert.deepEqual(await taskBarTitle("buddy-list"), { shown: title, netName: title });

    // A title the page sets (a flash while the window is hidden) is shown; the document's own again
    // stands for the window's.
    const prefs = pages.prefs;
    await prefs.evaluate(() => (document.title = "(1) bob says: hi"));
    await waitFor("the flashed title", async () => (await taskBarTitle("dialog-prefs")).netName === "(1) bob says: hi");
    await prefs.evaluate(() => (document.title = "vorn! Messenger"));
    await waitFor("the window's own title again", async () => (await taskBarTitle("dialog-prefs")).netName === "Messenger Preferences");
    // A reload brings the document's title again, and the window keeps its own.
    await prefs.evaluate(() => (document.title = "set before the reload"));
    await waitFor("the title set before the reload", async () => (await taskBarTitle("dialog-prefs")).shown === "set before the reload");
    await prefs.reload();
    await prefs.waitForSelector("section.vm-win .vm-titlebar", { timeout: 20000 });
    await waitFor("the window's own title after the reload", async () => (await taskBarTitle("dialog-prefs")).netName === "Messenger Preferences");

    // A conversation window shows the title its page keeps, the peer's name followed live.
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-zed", url: "chat.html?peer=zed", title: "zed - Instant Message", decorations: false, width: 460, height: 420 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const chat = await app.page("/chat.html?peer=zed");
    await waitFor("the conversation page's title", async () => (await chat.title()) === "zed - Instant Message");
    assert.deepEqual(await taskBarTitle("chat-zed"), { shown: "zed - Instant Message", netName: "zed - Instant Message" });
    // A window opened without a title of its own shows its document's.
    const untitled = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-amy", url: "chat.html?peer=amy", decorations: false, width: 460, height: 420 },
    });
    assert.deepEqual(untitled, { ok: true, value: null });
    const amy = await app.page("/chat.html?peer=amy");
    await waitFor("the untitled window to show its document's title", async () => {
      const documentTitle = await amy.title();
      return documentTitle !== "" && (await taskBarTitle("chat-amy")).netName === documentTitle;
    });
  });
});

describe("closing the buddy list with and without a tray", () => {
  const home = makeHome();
  let manager;
  let watcher;
  let app;
  let buddyList;

  before(async () => {
    manager = await startWindowManager();
    app = await launchApp(home);
    buddyList = await app.page("/index.html");
    await buddyList.waitForSelector("[data-testid=titlebar]");
  });

  after(async () => {
    await app?.stop();
    await watcher?.stop();
    await manager?.stop();
    home.remove();
  });

  const state = async () => ({
    visible: (await invoke(buddyList, "plugin:window|is_visible")).value,
    minimized: (await invoke(buddyList, "plugin:window|is_minimized")).value,
  });
  const close = () => invoke(buddyList, "plugin:window|close");
  /** The way back a user has on every desktop: the program launched again. */
  async function launchAgain() {
    const second = await run(appBinary, [], { env: appEnvironment(home, 0), timeout: 20000 });
    assert.equal(second.stdout, "");
    await waitFor("the buddy list to come back", async () => {
      const now = await state();
      return now.visible && !now.minimized;
    });
  }

  it("minimises it where no tray host is, so the task bar keeps a way back", async () => {
    const { id } = await xWindow(title);
    assert.deepEqual(await close(), { ok: true, value: null });
    await waitFor("the buddy list to be minimised", async () => (await state()).minimized === true);
    const hints = (await run("xprop", ["-id", id, "_NET_WM_STATE"])).stdout;
    assert.match(hints, /_NET_WM_STATE\(ATOM\) = [^\n]*_NET_WM_STATE_HIDDEN/, "the window manager holds it minimised");
    assert.equal(app.child.exitCode, null, "the program runs on");
    await launchAgain();
  });

  it("shows the tray icon once a host appears, and then hides the buddy list, which the icon brings back", async () => {
    watcher = startHelper(process.env.VORN_SNI_WATCHER, [], "the status-notifier watcher");
    await waitFor("the watcher to take its name", () => watcher.output().startsWith("ready\n"));
    const [name, path] = (await waitFor("the tray icon to register with the host that appeared", () => watcher.output().split("\n")[1])).split(" ");
    assert.deepEqual(await close(), { ok: true, value: null });
    await waitFor("the buddy list to hide", async () => {
      const now = await state();
      return !now.visible && !now.minimized;
    });
    await run("gdbus", ["call", "--session", "--dest", name, "--object-path", path, "--method", "org.kde.StatusNotifierItem.Activate", "--", "0", "0"]);
    await waitFor("the tray icon to bring the buddy list back", async () => (await state()).visible);
  });

  it("brings a hidden buddy list back minimised when the host goes, as a close leaves it without one", async () => {
    const { id } = await xWindow(title);
    assert.deepEqual(await close(), { ok: true, value: null });
    await waitFor("the buddy list to hide", async () => {
      const now = await state();
      return !now.visible && !now.minimized;
    });
    await watcher.stop();
    await waitFor("the buddy list to come back minimised once the host has gone", async () => {
      const now = await state();
      return now.visible && now.minimized;
    });
    await waitFor("the window manager to hold it minimised in the task bar", async () =>
      /_NET_WM_STATE\(ATOM\) = [^\n]*_NET_WM_STATE_HIDDEN/.test((await run("xprop", ["-id", id, "_NET_WM_STATE"])).stdout),
    );
    await launchAgain();
  });

  it("minimises it on a close once the host has gone", async () => {
    assert.deepEqual(await close(), { ok: true, value: null });
    await waitFor("the buddy list to be minimised", async () => {
      const now = await state();
      return now.visible && now.minimized;
    });
    await launchAgain();
  });

  it("shows the icon to a host that comes back, which brings a hidden buddy list back again", async () => {
    watcher = startHelper(process.env.VORN_SNI_WATCHER, [], "the status-notifier watcher");
    await waitFor("the new watcher to take its name", () => watcher.output().startsWith("ready\n"));
    const [name, path] = (await waitFor("the tray icon to register with the host that came back", () => watcher.output().split("\n")[1])).split(" ");
    await waitFor("a close to hide the buddy list", async () => {
      await close();
      const seen = await waitFor("the close to take effect", async () => {
        const now = await state();
        return now.minimized || !now.visible ? now : null;
      });
      if (!seen.visible) return true;
      await launchAgain();
      return false;
    });
    await run("gdbus", ["call", "--session", "--dest", name, "--object-path", path, "--method", "org.kde.StatusNotifierItem.Activate", "--", "0", "0"]);
    await waitFor("the tray icon to bring the buddy list back", async () => (await state()).visible);
  });
});

describe("a BUZZ shake", () => {
  const home = makeHome();
  let app;

  after(async () => {
    await app?.stop();
    home.remove();
  });

  it("moves the conversation window through the pattern and puts it back where it was", async () => {
    app = await launchApp(home);
    const buddyList = await app.page("/index.html");
    // Signed out, the buddy list closes every conversation window as it starts: open this one after.
    await buddyList.waitForSelector("button.vm-signin-btn");
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-shaken", url: "chat.html?peer=shaken", title: "shaken", width: 400, height: 300 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const chat = await app.page("/chat.html");
    await waitFor("the window to be placed", () => chat.evaluate(() => window.screenX > 0));

    // The page samples where its window is on every frame while the shake runs.
    const { start, seen, answer } = await chat.evaluate(async () => {
      const start = { x: window.screenX, y: window.screenY };
      const seen = [];
      let sampling = true;
      const sample = () => {
        seen.push({ x: window.screenX - start.x, y: window.screenY - start.y });
        if (sampling) requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
      const answer = await window.__vorn.invoke("shake", {});
      await new Promise((resolve) => setTimeout(resolve, 100));
      sampling = false;
      return { start, seen, answer };
    });
    assert.equal(answer, null);
    const pattern = [[-10, 0], [10, -2], [-8, 2], [8, 0], [-6, -1], [6, 1], [-3, 0]];
    const offsets = seen.filter(({ x, y }) => x !== 0 || y !== 0);
    assert.ok(offsets.length > 0, "the window moved");
    for (const { x, y } of offsets) {
      assert.ok(pattern.some(([px, py]) => px === x && py === y), `offset ${x},${y} belongs to the pattern`);
    }
    const end = await chat.evaluate(() => ({ x: window.screenX, y: window.screenY }));
    assert.deepEqual(end, start);

    const refused = await invoke(buddyList, "shake");
    assert.deepEqual(refused, { ok: false, error: "Command shake not allowed by ACL" });
  });
});

describe("quitting while tasks run", () => {
  it("ends with 0 while windows shake, leaving every task's work alone", async () => {
    const home = makeHome();
    // Freed memory is written over at once, so that a task reaching what the program freed on its way
    // out shows.
    const app = await launchApp(home, { MALLOC_PERTURB_: "165" });
    try {
      const buddyList = await app.page("/index.html");
      // Signed out, the buddy list closes every conversation window as it starts: these open after.
      await buddyList.waitForSelector("button.vm-signin-btn");
      const peers = ["ann", "bob", "cat", "dan"];
      for (const peer of peers) {
        const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
          options: { label: `chat-${peer}`, url: `chat.html?peer=${peer}`, title: peer, width: 300, height: 200 },
        });
        assert.deepEqual(opened, { ok: true, value: null });
      }
      for (const peer of peers) {
        const chat = await app.page(`/chat.html?peer=${peer}`);
        await waitFor(`the window of ${peer} to be placed`, () => chat.evaluate(() => window.screenX > 0));
        // Shakes one after another, and a note once the window has moved.
        await chat.evaluate(() => {
          const start = window.screenX;
          const watch = () => (window.screenX !== start ? (window.__moved = true) : requestAnimationFrame(watch));
          requestAnimationFrame(watch);
          (async () => {
            for (;;) await window.__vorn.invoke("shake", {});
          })();
        });
        await waitFor(`the window of ${peer} to shake`, () => chat.evaluate(() => window.__moved === true));
      }
      await buddyList.evaluate(() => void setTimeout(() => window.__vorn.invoke("exit_app", {}), 100));
      app.browser.disconnect();
      const outcome = await Promise.race([app.exited, new Promise((resolve) => setTimeout(() => resolve("still running after 20 s"), 20000))]);
      assert.deepEqual(outcome, { code: 0, signal: null }, app.output());
      // The tasks still under way are left as they stand: none is taken apart, so none answers late.
      assert.doesNotMatch(app.output(), /finished without answering/);
    } finally {
      await app.stop();
      home.remove();
    }
  });
});

describe("restart", () => {
  it("ends the running copy and starts the program again", async () => {
    const home = makeHome();
    const app = await launchApp(home);
    try {
      const page = await app.page("/index.html");
      await page.waitForSelector("[data-testid=titlebar]");
      const before = await xWindow(title);
      const oldPid = (await run("xdotool", ["getwindowpid", before.id])).stdout.trim();
      assert.equal(oldPid, String(app.child.pid));

      // The page asks for the restart a moment after this test has let go of the debugging port.
      await page.evaluate(() => {
        setTimeout(() => window.__vorn.invoke("restart_app", {}), 300);
      });
      app.browser.disconnect();
      assert.deepEqual(await app.exited, { code: 0, signal: null });

      // A new copy of the program shows the buddy list again. Both copies write to the same output.
      const newPid = await waitFor(
        "the restarted copy's window",
        async () => {
          const window = await xWindow(title);
          const pid = (await run("xdotool", ["getwindowpid", window.id])).stdout.trim();
          return pid !== oldPid ? pid : null;
        },
        { timeout: 40000 },
      ).catch((error) => {
        throw new Error(`${error.message}\n--- the output of both copies ---\n${app.output()}`);
      });
      assert.match(newPid, /^\d+$/);
      // The old copy's web-engine helpers end with it: the new copy holds none of their sockets.
      await waitFor("the old copy's helpers to end", async () => {
        const { stdout } = await run("ps", ["-o", "ppid=,comm=", "-g", String(app.child.pid)]);
        return !stdout.split("\n").some((line) => /^\s*1\s+QtWebEngine/.test(line));
      });
    } finally {
      await app.stop();
      home.remove();
    }
  });
});
