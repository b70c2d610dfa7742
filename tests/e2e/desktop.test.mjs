// The program as a desktop application under a real window manager: the buddy list only hides when
// closed and a second launch brings it back, every way out goes through the quit flow (the page saves,
// or the program ends after its grace period), the shortcuts, and the tray icon on the session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { appBinary, appEnvironment, invoke, launchApp, launchWithService, makeHome, run, waitFor, xWindow } from "./harness.mjs";

const title = "vorn! Messenger";

/** A program of the test's own, ended by its PID; `ready` resolves with its first line of output. */
function startHelper(command, args, what) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let errors = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (errors += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    child,
    output: () => output,
    errors: () => errors,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
    what,
  };
}

/** openbox on the test's display, so that focus and closing mean what they mean on a desktop. */
async function startWindowManager() {
  const manager = startHelper("openbox", ["--sm-disable"], "openbox");
  await waitFor(`openbox to manage the display ${manager.errors()}`, async () => {
    const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]);
    return /window id/.test(stdout);
  });
  return manager;
}

const visible = async (page, label = "buddy-list") =>
  (await invoke(page, "plugin:window|is_visible", { label })).value === true;

/** Waits for the app's process to end and answers how, and how long after `since` it took. */
async function endOf(app, since) {
  const outcome = await app.exited;
  return { ...outcome, seconds: (Date.now() - since) / 1000 };
}

describe("the buddy-list window and the shortcuts", () => {
  const home = makeHome();
  let manager;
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
    await manager?.stop();
    home.remove();
  });

  it("hides the buddy list when it is closed, and a second launch brings it back as it was", async () => {
    await buddyList.evaluate(() => (window.__kept = "still here"));
    assert.deepEqual(await invoke(buddyList, "plugin:window|close"), { ok: true, value: null });
    await waitFor("the buddy list to hide", async () => !(await visible(buddyList)));
    assert.equal(app.child.exitCode, null, "the program runs on with every window hidden");

    const second = await run(appBinary, [], { env: appEnvironment(home, 0), timeout: 20000 });
    assert.equal(second.stdout, "");
    await waitFor("the buddy list to show again", () => visible(buddyList));
    assert.equal(await buddyList.evaluate(() => window.__kept), "still here", "the same page, its state intact");
  });

  it("closes a focused conversation window with Ctrl+W and only hides the buddy list", async () => {
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-ann", url: "chat.html?peer=ann", title: "ann", width: 400, height: 300 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const chat = await app.page("/chat.html");
    await chat.waitForSelector("[data-testid=titlebar]");
    const labels = async () => (await invoke(buddyList, "plugin:window|get_all_windows")).value;

    const press = async (label) => {
      await invoke(buddyList, "plugin:window|set_focus", { label });
      await waitFor(`${label} to have the focus`, async () => (await invoke(buddyList, "plugin:window|is_focused", { label })).value === true);
      await run("xdotool", ["key", "--clearmodifiers", "ctrl+w"]);
    };
    await press("chat-ann");
    await waitFor("the conversation window to close", async () => !(await labels()).includes("chat-ann"));

    await press("buddy-list");
    await waitFor("the buddy list to hide", async () => !(await visible(buddyList)));
    assert.ok((await labels()).includes("buddy-list"), "hidden, not closed");
    await invoke(buddyList, "plugin:window|show");
  });
});

/** Makes the buddy list answer the quit as its page does: save the cache, then exit. */
async function answerQuitBySaving(page, document) {
  await page.evaluate((text) => {
    window.__vorn.listen("menu-action", async (payload) => {
      if (payload.action !== "quit") return;
      await window.__vorn.invoke("cache_write", { json: text });
      await window.__vorn.invoke("exit_app", {});
    });
  }, document);
}

describe("quitting", () => {
  let service;
  let manager;
  before(async () => {
    manager = await startWindowManager();
    service = await startDevService();
  });
  after(async () => {
    service?.stop();
    await manager?.stop();
  });

  it("lets the page save its cache on SIGTERM and ends with 0", async () => {
    const home = makeHome();
    try {
      const { app, buddyList } = await launchWithService(home, service);
      assert.equal((await invoke(buddyList, "sign_in")).ok, true);
      assert.deepEqual(await invoke(buddyList, "cache_write", { json: '{"v":1}' }), { ok: true, value: null });
      const cache = (await run("find", [home.dataHome, "-name", "messenger.bin"])).stdout.trim();
      assert.ok(cache, "the sealed cache exists");
      const before = statSync(cache).mtimeMs;
      await answerQuitBySaving(buddyList, '{"v":2}');
      app.browser.disconnect();
      const since = Date.now();
      process.kill(app.child.pid, "SIGTERM");
      const end = await endOf(app, since);
      assert.equal(end.code, 0, JSON.stringify(end));
      assert.ok(end.seconds < 2, `ended after ${end.seconds} s, before the watchdog`);
      assert.ok(statSync(cache).mtimeMs > before, "the page saved the cache on its way out");
    } finally {
      home.remove();
    }
  });

  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    it(`ends with 0 about 2 s after ${signal} when the page never answers`, async () => {
      const home = makeHome();
      try {
        const app = await launchApp(home);
        const page = await app.page("/index.html");
        await page.waitForSelector("[data-testid=titlebar]");
        // A moment before the signal the window moves; it comes back there.
        const window = await xWindow(title);
        await run("xdotool", ["windowmove", window.id, "70", "80"]);
        app.browser.disconnect();
        const since = Date.now();
        process.kill(app.child.pid, signal);
        const end = await endOf(app, since);
        assert.equal(end.code, 0, JSON.stringify(end));
        assert.ok(end.seconds >= 1.9 && end.seconds < 4, `ended after ${end.seconds} s`);
        const saved = JSON.parse(readFileSync(join(home.dataHome, "net.vorn.messenger", ".window-state.json"), "utf8"))["buddy-list"];
        assert.deepEqual({ x: saved.x, y: saved.y }, { x: 70, y: 80 });
      } finally {
        home.remove();
      }
    });
  }
});

describe("the tray icon", () => {
  const home = makeHome();
  let watcher;
  let app;
  let buddyList;
  let item;

  before(async () => {
    watcher = startHelper(process.env.VORN_SNI_WATCHER, [], "the status-notifier watcher");
    await waitFor("the watcher to take its name", () => watcher.output().startsWith("ready\n"));
    app = await launchApp(home, { XDG_CONFIG_HOME: join(home.root, "config") });
    buddyList = await app.page("/index.html");
    await buddyList.waitForSelector("[data-testid=titlebar]");
    const line = await waitFor("the tray icon to register", () => watcher.output().split("\n")[1]);
    const [name, path] = line.split(" ");
    item = { name, path };
  });

  after(async () => {
    await app?.stop();
    await watcher?.stop();
    home.remove();
  });

  const gdbus = async (...args) => (await run("gdbus", ["call", "--session", "--dest", item.name, ...args])).stdout;

  it("registers on the session bus with its tooltip and shows the buddy list on Activate", async () => {
    const tooltip = await gdbus("--object-path", item.path, "--method", "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem", "ToolTip");
    assert.match(tooltip, /Vorn Messenger/);
    await invoke(buddyList, "plugin:window|hide");
    await waitFor("the buddy list to hide", async () => !(await visible(buddyList)));
    await gdbus("--object-path", item.path, "--method", "org.kde.StatusNotifierItem.Activate", "0", "0");
    await waitFor("the buddy list to show", () => visible(buddyList));
  });

  it("writes and removes the autostart entry from its Start at Login item", async () => {
    const menuPath = (await gdbus("--object-path", item.path, "--method", "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem", "Menu")).match(/objectpath '([^']+)'/)[1];
    const layout = await gdbus("--object-path", menuPath, "--method", "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []");
    const id = Number(/\((\d+), \{[^}]*'label': <'Start at Login'>/.exec(layout)?.[1]);
    assert.ok(Number.isInteger(id), `the item in ${layout}`);
    const entry = join(home.root, "config", "autostart", "net.vorn.messenger.desktop");
    const click = () => gdbus("--object-path", menuPath, "--method", "com.canonical.dbusmenu.Event", String(id), "clicked", "<0>", "0");

    await click();
    await waitFor("the autostart entry", () => existsSync(entry));
    assert.match(readFileSync(entry, "utf8"), /^Exec=\S+$/m);
    await click();
    await waitFor("the autostart entry to go", () => !existsSync(entry));
  });
});
