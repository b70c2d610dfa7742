// The program as a desktop application under a real window manager: the buddy list only hides when
// closed and a second launch brings it back, every way out goes through the quit flow (the page saves,
// or the program ends after its grace period), the shortcuts, and the tray icon on the session bus.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { appBinary, appEnvironment, invoke, launchApp, launchWithService, makeHome, run, startHelper, startTrayHost, startWindowManager, trayCall, trayMenu, trayProperty, waitFor, waitForXFocus, xWindow } from "./harness.mjs";

const title = "vorn! Messenger";

const visible = async (page, label = "buddy-list") =>
  (await invoke(page, "plugin:window|is_visible", { label })).value === true;

// What the program says when its quit watchdog, not the page, ends it.
const watchdogEnded = "did not save within the quit grace period";

/**
 * Waits for the app's process to end and answers how, how long after `since` it took, and whether
 * the watchdog ended it.
 */
async function endOf(app, since) {
  const outcome = await app.exited;
  return { ...outcome, seconds: (Date.now() - since) / 1000, byWatchdog: app.output().includes(watchdogEnded) };
}

describe("the buddy-list window and the shortcuts", () => {
  const home = makeHome();
  let manager;
  let watcher;
  let app;
  let buddyList;

  before(async () => {
    manager = await startWindowManager();
    // A desktop with a tray, where closing the buddy list hides it (without one it is minimised, as
    // shell.test.mjs checks).
    watcher = startHelper(process.env.VORN_SNI_WATCHER, [], "the status-notifier watcher");
    await waitFor("the watcher to take its name", () => watcher.output().startsWith("ready\n"));
    app = await launchApp(home);
    buddyList = await app.page("/index.html");
    await buddyList.waitForSelector("[data-testid=titlebar]");
    await waitFor("the tray icon to register", () => watcher.output().split("\n")[1]);
  });

  after(async () => {
    await app?.stop();
    await watcher?.stop();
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

  it("answers the menu's shortcuts in the focused window: Ctrl+W, Ctrl+1 and Ctrl+,", async () => {
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-ann", url: "chat.html?peer=ann", title: "ann", width: 400, height: 300 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const chat = await app.page("/chat.html");
    await chat.waitForSelector(".vm-root[data-conn]");
    const labels = async () => (await invoke(buddyList, "plugin:window|get_all_windows")).value;
    const focused = async (label) => (await invoke(buddyList, "plugin:window|is_focused", { label })).value === true;
    const titles = { "buddy-list": "vorn! Messenger", "chat-ann": "ann - Instant Message" };
    const press = async (label, keys) => {
      await invoke(buddyList, "plugin:window|set_focus", { label });
      await waitFor(`${label} to have the focus`, () => focused(label));
      await waitForXFocus(titles[label]);
      await run("xdotool", ["key", "--clearmodifiers", keys]);
    };

    await press("buddy-list", "ctrl+w");
    await waitFor("the buddy list to hide", async () => !(await visible(buddyList)));
    assert.ok((await labels()).includes("buddy-list"), "hidden, not closed");

    await press("chat-ann", "ctrl+1");
    await waitFor("the buddy list to show with the focus", async () => (await visible(buddyList)) && (await focused("buddy-list")));

    await press("chat-ann", "ctrl+comma");
    await waitFor("the preferences dialog window to open", async () => (await labels()).includes("dialog-prefs"));
    assert.deepEqual(await invoke(buddyList, "plugin:window|close", { label: "dialog-prefs" }), { ok: true, value: null });

    await press("chat-ann", "ctrl+w");
    await waitFor("the conversation window to close", async () => !(await labels()).includes("chat-ann"));
    assert.equal(await visible(buddyList), true, "the buddy list stays");
  });
});

/** Polls the file's modification time until it has not changed for `quiet` ms; answers that time. */
async function settled(file, what, quiet = 1500) {
  let seen = { mtime: -1, since: Date.now() };
  await waitFor(`${what} (no write for ${quiet} ms)`, () => {
    const mtime = statSync(file).mtimeMs;
    if (mtime !== seen.mtime) seen = { mtime, since: Date.now() };
    return Date.now() - seen.since >= quiet;
  }, { timeout: 30000 });
  return seen.mtime;
}

/**
 * Moves the buddy list's X window and waits until the X server has it there; the signal that follows
 * comes well within the window-state store's write delay.
 */
async function moveWindow(x, y) {
  const { id } = await xWindow(title);
  await run("xdotool", ["windowmove", id, String(x), String(y)]);
  await waitFor(`the window manager to move the window to ${x},${y}`, async () => {
    const now = await xWindow(title);
    return now.x === x && now.y === y;
  });
}

/** The buddy list's place as the program saved it for its next start. */
function savedPlace(home) {
  const { x, y } = JSON.parse(readFileSync(join(home.dataHome, "net.vorn.messenger", ".window-state.json"), "utf8"))["buddy-list"];
  return { x, y };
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

  it("lets the page save its cache on SIGTERM and ends with 0 before the watchdog", async () => {
    const home = makeHome();
    let app;
    try {
      let buddyList;
      ({ app, buddyList } = await launchWithService(home, service));
      assert.equal((await invoke(buddyList, "sign_in")).ok, true);
      // Signed in to the messenger on its own sign-in screen, as the user does: the page then keeps its cache.
      await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
      await buddyList.click("::-p-text(Sign In)");
      await waitFor("the list to be online", () => buddyList.evaluate(() => document.querySelector(".vm-buddy")?.dataset.conn === "online"));
      const cache = await waitFor("the page to write its sealed cache", async () =>
        (await run("find", [home.dataHome, "-name", "messenger.bin"])).stdout.trim());
      const before = await settled(cache, "the page's writes to settle");
      await moveWindow(120, 90);
      app.browser.disconnect();
      const since = Date.now();
      process.kill(app.child.pid, "SIGTERM");
      const end = await endOf(app, since);
      assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, app.output());
      assert.equal(end.byWatchdog, false, `ended after ${end.seconds} s by the watchdog:\n${app.output()}`);
      assert.ok(statSync(cache).mtimeMs > before, "the page saved the cache on its way out");
      assert.deepEqual(savedPlace(home), { x: 120, y: 90 }, "the window where it was moved to");
    } finally {
      await app?.stop();
      home.remove();
    }
  });

  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    it(`ends with 0 by the watchdog, its 2 s over, after ${signal} when the page never answers, the window where it was moved to`, async () => {
      const home = makeHome();
      let app;
      try {
        app = await launchApp(home);
        const page = await app.page("/index.html");
        await page.waitForSelector("[data-testid=titlebar]");
        // The page's thread stops answering anything, the quit included.
        await page.evaluate(() => void setTimeout(() => { for (;;); }, 0));
        await moveWindow(70, 80);
        app.browser.disconnect();
        const since = Date.now();
        process.kill(app.child.pid, signal);
        const end = await endOf(app, since);
        assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, app.output());
        assert.equal(end.byWatchdog, true, app.output());
        assert.ok(end.seconds >= 1.9, `ended after ${end.seconds} s, before the grace period was over`);
        assert.deepEqual(savedPlace(home), { x: 70, y: 80 }, "the window where it was moved to");
      } finally {
        await app?.stop();
        home.remove();
      }
    });
  }
});

describe("the tray icon", () => {
  const home = makeHome();
  let tray;
  let app;
  let buddyList;
  let item;

  before(async () => {
    tray = await startTrayHost();
    app = await launchApp(home, { XDG_CONFIG_HOME: join(home.root, "config") });
    buddyList = await app.page("/index.html");
    await buddyList.waitForSelector("[data-testid=titlebar]");
    item = await tray.item();
  });

  after(async () => {
    await app?.stop();
    await tray?.stop();
    home.remove();
  });

  const property = (name) => trayProperty(item, name);
  const menuItems = () => trayMenu(item);

  it("registers on the session bus with its tooltip and shows the buddy list on Activate", async () => {
    assert.match(await property("ToolTip"), /Vorn Messenger/);
    await invoke(buddyList, "plugin:window|hide");
    await waitFor("the buddy list to hide", async () => !(await visible(buddyList)));
    await trayCall(item, item.path, "org.kde.StatusNotifierItem.Activate", "0", "0");
    await waitFor("the buddy list to show", () => visible(buddyList));
  });

  it("exports its menu: Open, Start at Login and Quit, and Open shows the buddy list", async () => {
    const { items, click } = await menuItems();
    assert.deepEqual(items.map(({ label, separator }) => (separator ? "-" : label)),
      ["Open Vorn Messenger", "-", "Start at Login", "-", "Quit Vorn Messenger"]);
    await invoke(buddyList, "plugin:window|hide");
    await waitFor("the buddy list to hide", async () => !(await visible(buddyList)));
    await click("Open Vorn Messenger");
    await waitFor("the buddy list to show", () => visible(buddyList));
  });

  it("writes and removes the autostart entry from its Start at Login item, the mark following", async () => {
    const entry = join(home.root, "config", "autostart", "net.vorn.messenger.desktop");
    const mark = async () => (await menuItems()).items.find((found) => found.label === "Start at Login").checked;
    assert.equal(await mark(), false);

    await (await menuItems()).click("Start at Login");
    await waitFor("the autostart entry", () => existsSync(entry));
    const text = readFileSync(entry, "utf8");
    assert.match(text, /^Exec=\S+$/m);
    // It is tied to the program's windows by their class, as the X server has it.
    const { hints } = await xWindow(title);
    const windowClass = /^WM_CLASS\(STRING\) = "[^"]*", "([^"]*)"$/m.exec(hints)?.[1];
    assert.ok(windowClass, hints);
    assert.equal(/^StartupWMClass=(.*)$/m.exec(text)?.[1], windowClass, text);
    await waitFor("the check mark to be set", mark);

    await (await menuItems()).click("Start at Login");
    await waitFor("the autostart entry to go", () => !existsSync(entry));
    await waitFor("the check mark to be cleared", async () => !(await mark()));
  });

  it("quits through the quit flow from its Quit item", async () => {
    const since = Date.now();
    await (await menuItems()).click("Quit Vorn Messenger");
    const end = await endOf(app, since);
    assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, app.output());
    assert.equal(end.byWatchdog, false, `ended after ${end.seconds} s by the watchdog:\n${app.output()}`);
  });
});
