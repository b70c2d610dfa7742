// The page platform in the real app: every page draws its frame, the frame drives the native window
// under a real window manager, BUZZ flashes under reduced motion, outside links go to the browser,
// bus posts reach the other windows and not back to their own bus, and a signed-in conversation window
// reports no problem from its first script on.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchApp, launchWithService, makeHome, run, startKeyring, startWindowManager, stopKeyring, suitePort, waitFor, watchFromStart, xWindow } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const bundler = new URL("../../web/node_modules/rolldown/dist/index.mjs", import.meta.url).href;
const pageSources = fileURLToPath(new URL("../../web/src/", import.meta.url));

/**
 * The pages' own bus module and native side, bundled into a script that defines `pageBus.open()`:
 * run in a page, it opens a bus of its own there the way the page's start-up opens the page's bus.
 */
async function pageBusScript() {
  const { rolldown } = await import(bundler);
  const entry = "\0page-bus";
  const source = `import { chatsBusName, openBus } from "${pageSources}app/bus.ts";
import { desktop } from "${pageSources}app/desktop.ts";
export const open = () => openBus(desktop().events, chatsBusName);`;
  const bundle = await rolldown({
    input: entry,
    plugins: [{ name: "page-bus", resolveId: (id) => (id === entry ? id : null), load: (id) => (id === entry ? source : null) }],
  });
  try {
    return (await bundle.generate({ format: "iife", name: "pageBus" })).output[0].code;
  } finally {
    await bundle.close();
  }
}

/** Records what a page logs as an error, throws, or refuses under its content security policy. */
async function watchProblems(page) {
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`error: ${error.message}`));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return problems;
}

/** Opens a window from the buddy list and answers its page once its frame is drawn (or its page, for a frameless start). */
async function openWindow(app, buddyList, { label, url, title, path = `/${url}`, width = 400, height = 320, frame = true }) {
  const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
    options: { label, url, title, width, height, decorations: false },
  });
  assert.deepEqual(opened, { ok: true, value: null }, `${label} opens`);
  const page = await app.page(path);
  await page.waitForSelector(frame ? "section.vm-win [data-testid=titlebar]" : ".vm-root[data-conn]", { timeout: 20000 });
  return page;
}

async function frameOf(page) {
  return page.evaluate(() => {
    const frame = document.querySelector("section.vm-win");
    return {
      role: frame?.getAttribute("role"),
      name: frame?.getAttribute("aria-label"),
      sheet: frame?.dataset.sheet,
      coin: frame?.querySelector(".vm-titlebar .vm-coin") !== null,
      buttons: [...(frame?.querySelectorAll(".vm-titlebar button.vm-tbtn") ?? [])].map((b) => b.getAttribute("aria-label")),
      body: frame?.querySelector(":scope > .vm-body") !== null,
      theme: document.documentElement.dataset.theme,
    };
  });
}

describe("the page platform", () => {
  const home = makeHome();
  const opened = join(home.root, "opened-links");
  let windowManager;
  let keyring;
  let app;
  let buddyList;
  let buddyProblems;

  before(async () => {
    // An empty keyring of the test's own: the app finds no account in it and starts signed out.
    keyring = await startKeyring(home);
    mkdirSync(artefacts, { recursive: true });
    // The system browser stands in as a program that writes down what it was asked to open.
    const browser = join(home.root, "browser");
    writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(browser, 0o755);
    windowManager = await startWindowManager();
    // Nothing listens at the service's address: every page starts with the service unreachable.
    const nowhere = `https://127.0.0.1:${await suitePort()}`;
    app = await launchApp(home, { BROWSER: browser, VORN_DEV_SERVICE_ORIGIN: nowhere });
    buddyList = await app.page("/index.html");
    buddyProblems = await watchProblems(buddyList);
    await buddyList.reload();
    await buddyList.waitForSelector("section.vm-win [data-testid=titlebar]");
    // Signed out, the buddy list closes every conversation and dialog window as it starts: open them after.
    await buddyList.waitForSelector("button.vm-signin-btn");
  });

  after(async () => {
    await app?.stop();
    await stopKeyring(keyring);
    await windowManager?.stop();
    home.remove();
  });

  it("draws the frame of every page with no console error and no policy violation", async () => {
    assert.deepEqual(await frameOf(buddyList), {
      role: "dialog",
      name: "vorn! Messenger",
      sheet: "true",
      coin: true,
      buttons: ["Minimize", "Close"],
      body: true,
      theme: "light",
    });
    // The call window's frame is checked with a call up (calls.test.mjs): here, with no devices and no
    // service, its call ends at once and the window closes by itself a few seconds later, on a busy
    // machine before the test has looked at it.
    const windows = [
      // A conversation window stays blank until its client is signed in; it is drawn by its own check.
      { label: "chat-ann_2e_b", url: "chat.html?peer=Ann.B", title: "Ann.B", frame: false },
      { label: "dialog-about", url: `dialog.html?d=${encodeURIComponent('{"kind":"about"}')}`, path: "/dialog.html", title: "About vorn! Messenger", name: "About vorn! Messenger", buttons: ["Minimize", "Close"] },
    ];
    for (const window of windows) {
      const page = await openWindow(app, buddyList, window);
      const problems = await watchProblems(page);
      await page.reload();
      if (window.frame === false) {
        await page.waitForSelector(".vm-root[data-conn]");
        assert.equal(await page.evaluate(() => document.querySelector("section.vm-win")), null, window.label);
        assert.deepEqual(problems, [], `${window.label} reports no problem`);
        continue;
      }
      await page.waitForSelector("section.vm-win [data-testid=titlebar]");
      const frame = await frameOf(page);
      assert.equal(frame.role, "dialog", window.label);
      assert.equal(frame.name, window.name, window.label);
      assert.deepEqual(frame.buttons, window.buttons, window.label);
      assert.ok(frame.coin && frame.body, `${window.label} has its coin and body`);
      assert.deepEqual(problems, [], `${window.label} reports no problem`);
    }
    assert.deepEqual(buddyProblems, []);
  });

  it("keeps a conversation window open when its page starts with the service unreachable", async () => {
    const chat = await app.page("/chat.html?peer=Ann.B");
    await waitFor("the conversation page to end its start signed out", () =>
      chat.evaluate(() => document.querySelector(".vm-root[data-conn]")?.getAttribute("data-conn") === "signed-out"),
    );
    const labels = async () => (await invoke(buddyList, "plugin:window|get_all_windows")).value;
    // A close would follow the state change at once; a second round trip later the window is still there.
    await chat.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    assert.ok((await labels()).includes("chat-ann_2e_b"), `windows: ${await labels()}`);
  });

  it("moves the native window when the title bar is dragged", async () => {
    // The about dialog is out of the way while the buddy list is dragged.
    await invoke(buddyList, "plugin:window|hide", { label: "dialog-about" });
    try {
      await invoke(buddyList, "plugin:window|set_focus");
      const before = await xWindow("vorn! Messenger");
      const x = before.x + 40;
      const y = before.y + 12;
      await run("xdotool", ["mousemove", String(x), String(y), "sleep", "0.2", "mousedown", "1", "sleep", "0.3"]);
      for (let step = 1; step <= 8; step++) {
        await run("xdotool", ["mousemove", String(x + step * 10), String(y + step * 5), "sleep", "0.05"]);
      }
      // The page asks for the move when the button goes down; however late that request reaches the
      // window manager, the point pressed stays under the pointer. The window manager moves the
      // window on the motions it sees, so a nudge next to the end point and back gives it motions
      // after it took over.
      const target = { x: before.x + 80, y: before.y + 40 };
      await waitFor(`the buddy list to follow the held drag to ${target.x}, ${target.y}`, async () => {
        const seen = await xWindow("vorn! Messenger");
        if (seen.x === target.x && seen.y === target.y) return true;
        await run("xdotool", ["mousemove", String(x + 79), String(y + 40), "sleep", "0.05", "mousemove", String(x + 80), String(y + 40)]);
        throw new Error(`the window is at ${seen.x}, ${seen.y}`);
      }, { interval: 300 });
      await run("xdotool", ["mouseup", "1"]);
      // Released, the window stays where the pointer left it and no longer follows the pointer.
      await run("xdotool", ["mousemove", String(x + 120), String(y + 90), "sleep", "0.3"]);
      const released = await xWindow("vorn! Messenger");
      assert.deepEqual({ x: released.x, y: released.y }, target, "the window stays put after the release");
    } finally {
      await run("xdotool", ["mouseup", "1"]);
      await invoke(buddyList, "plugin:window|show", { label: "dialog-about" });
    }
  });

  it("minimises the native window from the frame's Minimize button", async () => {
    const dialog = await app.page("/dialog.html");
    await dialog.click("section.vm-win button[aria-label=Minimize]");
    await waitFor("the dialog window to be minimised", async () => {
      return (await invoke(buddyList, "plugin:window|is_minimized", { label: "dialog-about" })).value === true;
    });
    await invoke(buddyList, "plugin:window|unminimize", { label: "dialog-about" });
  });

  it("hands an outside https link to the system browser and stays on its page", async () => {
    const page = await app.page("/dialog.html");
    const before = page.url();
    await page.evaluate(() => {
      const link = document.createElement("a");
      link.href = "https://example.org/a?b=c&d=%20";
      link.textContent = "a link";
      link.id = "outside";
      document.querySelector(".vm-body").append(link);
    });
    await page.click("#outside");
    const asked = await waitFor("the browser to be asked", () => existsSync(opened) && readFileSync(opened, "utf8"));
    assert.equal(asked, "https://example.org/a?b=c&d=%20\n");
    assert.equal(page.url(), before);
    assert.equal(await page.evaluate(() => document.querySelector("section.vm-win") !== null), true);
  });

  it("delivers a bus post from one window to the others", async () => {
    const chat = await app.page("/chat.html?peer=Ann.B");
    const listen = (page) =>
      page.evaluate(() => {
        window.__heard = [];
        window.__vorn.listen("vorn://chats", (payload) => window.__heard.push(payload));
      });
    await listen(buddyList);
    await listen(chat);
    await chat.evaluate(() => window.__vorn.emit("vorn://chats", { from: "test-sender", message: { t: "buzz", peer: "bob" } }));
    const heard = await waitFor("the buddy list to hear the post", async () => {
      const got = await buddyList.evaluate(() => window.__heard);
      return got.length > 0 ? got : null;
    });
    assert.deepEqual(heard[0].message, { t: "buzz", peer: "bob" });
    assert.equal(heard[0].from, "test-sender");
    // The shell hands every window the event, the sender's included: the sender's own bus drops it by its id.
    const own = await chat.evaluate(() => window.__heard);
    assert.equal(own.length, 1);
    assert.equal(own[0].from, "test-sender");
  });

  it("hands a page bus's post to the other window's bus and not back to its own", async () => {
    const chat = await app.page("/chat.html?peer=Ann.B");
    const script = await pageBusScript();
    // In each window a bus and what its subscriber hears; after it, the raw event as the shell hands it
    // over, which arrives at every window, the sender's included, right after the bus has seen it.
    for (const page of [buddyList, chat]) {
      await page.evaluate(`(async () => {
        ${script}
        window.__bus = await pageBus.open();
        window.__busHeard = [];
        window.__bus.listen((message) => window.__busHeard.push(message.probe));
        window.__shellHanded = [];
        window.__vorn.listen("vorn://chats", (payload) => window.__shellHanded.push(payload?.message?.probe));
      })()`);
    }
    const heard = (page) => page.evaluate(() => ({ bus: window.__busHeard, shell: window.__shellHanded }));
    // Neither post is a message any window acts on.
    for (const [sender, other, probe] of [[chat, buddyList, "from the conversation"], [buddyList, chat, "from the buddy list"]]) {
      await sender.evaluate((probe) => window.__bus.post({ probe }), probe);
      await waitFor(`the other window's bus to hear the post ${probe}`, async () => (await heard(other)).bus.includes(probe));
      await waitFor(`the shell to hand the sender its own post ${probe}`, async () => (await heard(sender)).shell.includes(probe));
      assert.ok(!(await heard(sender)).bus.includes(probe), `the sender's bus drops its own post ${probe}`);
    }
    assert.deepEqual(await heard(chat), { bus: ["from the buddy list"], shell: ["from the conversation", "from the buddy list"] });
    assert.deepEqual(await heard(buddyList), { bus: ["from the conversation"], shell: ["from the conversation", "from the buddy list"] });
  });

  it("draws the buddy list's frame in the light and the dark theme", async () => {
    for (const scheme of ["light", "dark"]) {
      await buddyList.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
      await waitFor(`the ${scheme} theme`, () => buddyList.evaluate((want) => document.documentElement.dataset.theme === want, scheme));
      await buddyList.screenshot({ path: join(artefacts, `buddy-list-${scheme}.png`) });
    }
    assert.deepEqual(buddyProblems, []);
  });
});

describe("the page platform signed in", () => {
  const home = makeHome();
  let service;
  let app;
  let buddyList;
  let keyring;

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    service = await startDevService({ args: ["--peer", "bob"] });
    ({ app, buddyList, keyring } = await launchWithService(home, service));
    assert.equal((await invoke(buddyList, "sign_in")).ok, true);
    // Into the messenger as the user would, from the buddy list's sign-in screen.
    const signIn = await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    await signIn.click();
    await buddyList.waitForSelector("#vm-row-bob", { timeout: 20000 });
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await stopKeyring(keyring);
    await service?.stop();
    home.remove();
  });

  it("hands a fresh debugging session what a page logged before the session attached", async () => {
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "dialog-about", url: `dialog.html?d=${encodeURIComponent('{"kind":"about"}')}`, title: "About", width: 300, height: 270, decorations: false },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const page = await app.page("/dialog.html");
    await page.waitForSelector("section.vm-win [data-testid=titlebar]", { timeout: 20000 });
    // An error on the console, an uncaught exception and a picture the page's policy refuses.
    await page.evaluate(() =>
      new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", () => setTimeout(resolve, 50), { once: true });
        console.error("logged early");
        setTimeout(() => {
          throw new Error("thrown early");
        });
        const picture = document.createElement("img");
        picture.src = "https://example.org/early.png";
        document.body.append(picture);
      }),
    );
    const watch = await watchFromStart(page.target());
    try {
      const seen = watch.problems.join("\n");
      assert.match(seen, /^console: logged early$/m);
      assert.match(seen, /^uncaught: Error: thrown early/m);
      assert.match(seen, /^log \(security\): .*https:\/\/example\.org\/early\.png.*Content Security Policy/m);
    } finally {
      await watch.stop();
      await invoke(buddyList, "plugin:window|close", { label: "dialog-about" });
    }
  });

  it("draws a conversation window opened from the list with no console error, uncaught error or policy violation from its first script on", async () => {
    // A click on the contact's row opens the conversation, as the user opens it.
    await buddyList.click("#vm-row-bob");
    const chat = await app.page("/chat.html?peer=bob");
    const watch = await watchFromStart(chat.target());
    try {
      await chat.waitForSelector("section.vm-win [data-testid=titlebar]", { timeout: 20000 });
      await chat.waitForSelector("textarea.vm-textarea", { timeout: 20000 });
      assert.deepEqual(await frameOf(chat), { role: "dialog", name: "Conversation with Bob", sheet: "true", coin: true, buttons: ["Minimize", "Close"], body: true, theme: "light" });
      assert.equal(await chat.$eval(".vm-titlebar .vm-title-text", (title) => title.textContent), "Bob (bob) - Instant Message");
      await chat.screenshot({ path: join(artefacts, "conversation-frame.png") });
      assert.deepEqual(watch.problems, []);
    } finally {
      await watch.stop();
    }
  });
});
