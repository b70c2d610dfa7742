// The pages' own dialogs in the real app under a window manager, against the development service:
// Delete contact asks in the application's own confirmation (its name as the title, no address, over
// the buddy list, in the list's theme), Cancel keeps the contact and its yes deletes it; each question
// is a dialog window the window manager offers no maximise for, and Tab shows where the focus went; the display image
// chooser's file chooser opens in the user's pictures folder. While the question stays open every
// window goes on: lines, a BUZZ and a call reach the user, the call rings, the windows follow the
// desktop's theme. Screenshots of the screen land in the artefacts folder.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, run, signInToMessenger, startWindowManager, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const grab = (name) => run(process.env.VORN_SCREEN_GRAB, [join(artefacts, `${name}.png`)]);
const picture = fileURLToPath(new URL("../../icons/128x128.png", import.meta.url));

/** The ids of the mapped X windows whose title is exactly `title`. */
async function windowsTitled(title) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => ({ stdout: "" }));
  return stdout.trim().split("\n").filter(Boolean);
}

/** The titles of every mapped X window of the program `pid`. */
async function titlesOf(pid) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => ({ stdout: "" }));
  const titles = [];
  for (const id of stdout.trim().split("\n").filter(Boolean)) titles.push((await run("xdotool", ["getwindowname", id])).stdout.trim());
  return titles;
}

/** An X window property of `id` as xprop prints it. */
async function property(id, name) {
  return (await run("xprop", ["-id", id, name])).stdout.trim();
}

/** Waits for the one window titled `title` to be mapped and answers its id. */
async function dialogWindow(title, what) {
  const [id] = await waitFor(what, async () => {
    const ids = await windowsTitled(title);
    return ids.length === 1 ? ids : null;
  });
  return id;
}

/** Where the X window `id` is on the screen, without its window-manager frame. */
async function geometryOf(id) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  const value = (name) => Number(new RegExp(`^${name}=(\\d+)$`, "m").exec(stdout)[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

/** The RGB bytes, row by row, of the part `area` of the PNG at `file`. */
async function pixelsOf(file, { x, y, width, height }) {
  const { stdout: ppm } = await run("convert", [file, "ppm:-"], { encoding: "buffer", maxBuffer: 64 << 20 });
  // "P6 <width> <height> <maximum>" and one white space, then 3 bytes a pixel.
  const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(ppm.subarray(0, 64).toString("latin1"));
  assert.ok(header && header[3] === "255", `a PPM of 8-bit colours from ${file}`);
  const [imageWidth, start] = [Number(header[1]), header[0].length];
  const rows = [];
  for (let row = y; row < y + height; row += 1) rows.push(ppm.subarray(start + (row * imageWidth + x) * 3, start + (row * imageWidth + x + width) * 3));
  return Buffer.concat(rows);
}

/** The relative luminance of an sRGB colour, as contrast ratios are measured with. */
function luminance(r, g, b) {
  const linear = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/**
 * How many pixels changed from `before` to `after` by at least the contrast a focus indicator needs
 * against what it covers (3:1): a focus that moved is drawn where these are.
 */
function visiblyChanged(before, after) {
  let changed = 0;
  for (let at = 0; at + 2 < before.length; at += 3) {
    const [l1, l2] = [luminance(before[at], before[at + 1], before[at + 2]), luminance(after[at], after[at + 1], after[at + 2])];
    if ((Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05) >= 3) changed += 1;
  }
  return changed;
}

/** Gives the window `id` the focus and presses `key` in it. */
async function press(id, key) {
  await run("xdotool", ["windowactivate", "--sync", id]);
  await run("xdotool", ["key", "--clearmodifiers", key]);
}

describe("the pages' own dialogs", () => {
  const home = makeHome();
  const pictures = join(home.root, "Bilder");
  let windowManager;
  let service;
  let app;
  let page;
  let listWindow;

  const contactsOf = async (user) => (await service.control(`as/${user}/state`)).body.contacts.map((c) => c.handle);

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    mkdirSync(pictures, { recursive: true });
    copyFileSync(picture, join(pictures, "portrait.png"));
    windowManager = await startWindowManager();
    service = await startDevService({ args: ["--peer", "bob"] });
    ({ app, buddyList: page } = await launchWithService(home, service, { XDG_PICTURES_DIR: pictures }));
    await signInToMessenger(page);
    [listWindow] = await windowsTitled("vorn! Messenger");
    assert.ok(listWindow, "the buddy list's window is mapped");
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    await windowManager?.stop();
    home.remove();
  });

  /**
   * Chooses Delete contact in the row menu of `handle`, answers the confirmation with `key` once it
   * has been looked at (and grabbed as `shot`), and answers what the dialog window showed.
   */
  async function deleteContact(handle, key, shot) {
    await page.click(`#vm-row-${handle}`, { button: "right" });
    const item = await page.waitForSelector("[role=menuitem]::-p-text(Delete contact)", { timeout: 10000 });
    // The page waits in the confirmation until it is answered, and with it this click.
    const clicked = item.click();
    clicked.catch(() => {});
    const id = await dialogWindow("Vorn Messenger", "the confirmation titled with the application's name");
    const seen = {
      name: await property(id, "_NET_WM_NAME"),
      transientFor: await property(id, "WM_TRANSIENT_FOR"),
      type: await property(id, "_NET_WM_WINDOW_TYPE"),
      titles: await titlesOf(app.child.pid),
    };
    // What fades in is drawn by now.
    await new Promise((resolve) => setTimeout(resolve, 300));
    await grab(shot);
    await press(id, key);
    await clicked;
    await waitFor("the confirmation to close", async () => (await windowsTitled("Vorn Messenger")).length === 0);
    return seen;
  }

  it("asks before Delete contact in the application's own confirmation; Cancel keeps the contact, OK deletes it", async () => {
    assert.ok((await contactsOf("ann")).includes("cat"));
    const asked = await deleteContact("cat", "Escape", "confirm-delete-light");
    assert.equal(asked.name, '_NET_WM_NAME(UTF8_STRING) = "Vorn Messenger"');
    assert.equal(asked.transientFor, `WM_TRANSIENT_FOR(WINDOW): window id # 0x${Number(listWindow).toString(16)}`, "over the buddy list");
    assert.ok(!asked.titles.some((title) => /vorn-app|Javascript/i.test(title)), `no window names an address: ${asked.titles}`);
    // Cancelled: the row and the contact stay.
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.ok(await page.$("#vm-row-cat"), "the row stays");
    assert.ok((await contactsOf("ann")).includes("cat"), "the contact stays");

    // In the dark theme, answered with OK (Return, the default button).
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    await waitFor("the dark theme", () => page.evaluate(() => document.documentElement.dataset.theme === "dark"));
    await deleteContact("cat", "Return", "confirm-delete-dark");
    await waitFor("the service to drop Cat from Ann's list", async () => !(await contactsOf("ann")).includes("cat"));
    await waitFor("Cat's row to go", async () => (await page.$("#vm-row-cat")) === null);
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  });

  it("frames each question as a dialog over its window with no maximise, and Tab shows where the focus went, light and dark", async () => {
    /** Opens the row menu of Fay's row, chooses `path` in it and answers the question's window and the choice that waits for it. */
    const ask = async (path) => {
      await page.click("#vm-row-fay", { button: "right" });
      for (const name of path) {
        const item = await page.waitForSelector(`[role=menuitem]::-p-text(${name})`, { timeout: 10000 });
        if (name !== path.at(-1)) {
          await item.click();
          continue;
        }
        const chosen = item.click();
        chosen.catch(() => {});
        return { id: await dialogWindow("Vorn Messenger", `the question of ${path.join(" › ")}`), chosen };
      }
    };
    const shot = (name) => join(artefacts, `${name}.png`);
    for (const theme of ["light", "dark"]) {
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: theme }]);
      await waitFor(`the ${theme} theme`, () => page.evaluate((t) => document.documentElement.dataset.theme === t, theme));
      for (const [what, path] of [
        ["delete", ["Delete contact"]],
        ["ignore", ["Ignore contact"]],
        ["new-group", ["Move to group ▸", "New group…"]],
      ]) {
        const { id, chosen } = await ask(path);
        const type = await property(id, "_NET_WM_WINDOW_TYPE");
        const actions = await property(id, "_NET_WM_ALLOWED_ACTIONS");
        assert.match(type, /= _NET_WM_WINDOW_TYPE_DIALOG/, `${what}: a dialog window`);
        assert.doesNotMatch(actions, /_NET_WM_ACTION_MAXIMIZE/, `${what}: the window manager offers no maximise`);
        assert.doesNotMatch(actions, /_NET_WM_ACTION_RESIZE/, `${what}: nor a resize`);
        assert.match(actions, /_NET_WM_ACTION_CLOSE/, `${what}: its close stays`);
        assert.equal(await property(id, "WM_TRANSIENT_FOR"), `WM_TRANSIENT_FOR(WINDOW): window id # 0x${Number(listWindow).toString(16)}`, `${what}: over the buddy list`);
        // Asked to maximise all the same (as a window manager's key or menu would), it keeps its size.
        const area = await geometryOf(id);
        await run("wmctrl", ["-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"]);
        await new Promise((resolve) => setTimeout(resolve, 300));
        assert.deepEqual(await geometryOf(id), area, `${what}: not maximised`);
        // What fades in is drawn by now; then the focus goes one step on from where it starts.
        await new Promise((resolve) => setTimeout(resolve, 300));
        await grab(`question-${what}-${theme}`);
        await press(id, "Tab");
        await new Promise((resolve) => setTimeout(resolve, 300));
        await grab(`question-${what}-${theme}-tab`);
        const changed = visiblyChanged(await pixelsOf(shot(`question-${what}-${theme}`), area), await pixelsOf(shot(`question-${what}-${theme}-tab`), area));
        // A ring around a button, not a pixel here and there.
        assert.ok(changed >= 150, `${what} (${theme}): Tab changed ${changed} pixels by 3:1 or more`);
        await press(id, "Escape");
        await chosen;
        await waitFor(`the ${what} question to close`, async () => (await windowsTitled("Vorn Messenger")).length === 0);
      }
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
    assert.ok((await contactsOf("ann")).includes("fay"), "Escape kept Fay on the list");
  });

  it("leaves every window going while the question is open a minute: lines, a BUZZ and a ringing call all come, and the theme follows", async () => {
    const bobLines = async (chat) =>
      chat.evaluate(() => [...document.querySelectorAll(".vm-line")].map((line) => `${line.dataset.kind}:${line.querySelector(".vm-msg")?.textContent.trim() ?? ""}`));
    const fromBob = (content) => service.control("as/bob/messages", { to: "ann", content });
    assert.equal((await service.control("as/bob/presence", { action: "signin", idle: false })).status, 200);
    // Bob keeps his scripted answers to himself: only what the test sends comes.
    assert.equal((await service.control("peer", { hold: true })).status, 200);
    await page.click("#vm-row-gus", { button: "right" });
    const item = await page.waitForSelector("[role=menuitem]::-p-text(Delete contact)", { timeout: 10000 });
    const clicked = item.click();
    clicked.catch(() => {});
    const question = await dialogWindow("Vorn Messenger", "the Delete contact question");
    const openedAt = Date.now();
    try {
      await fromBob({ kind: "text", body: "while you were asked 1" });
      const chatTarget = await waitFor("bob's window opened for his line", () => app.browser.targets().find((t) => t.type() === "page" && t.url().includes("chat.html?peer=bob")) ?? null);
      const chat = await chatTarget.page();
      await waitFor("bob's line in his window", async () => (await bobLines(chat)).includes("text:while you were asked 1"), { timeout: 15000 });
      await fromBob({ kind: "buzz" });
      await waitFor("bob's BUZZ in his window", async () => (await bobLines(chat)).some((line) => line.startsWith("buzz:")), { timeout: 15000 });
      // The desktop turns dark: the windows follow while the question is open, the one under it too.
      for (const shown of [page, chat]) await shown.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
      await waitFor("both windows dark", async () => (await Promise.all([page, chat].map((p) => p.evaluate(() => document.documentElement.dataset.theme)))).every((t) => t === "dark"), { timeout: 10000 });
      await fromBob({ kind: "text", body: "while you were asked 2" });
      // Bob calls 35 s in: his call rings for the service's half minute, so past the question's end.
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, openedAt + 35000 - Date.now())));
      const { callId } = (await service.control("as/bob/call", { op: "invite", to: "ann", video: false })).body;
      assert.ok(callId, "bob's call was placed");
      await waitFor("bob's call ringing in his window", () => chat.evaluate(() => document.querySelector(".vm-ringing") !== null), { timeout: 10000 });
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, openedAt + 55000 - Date.now())));
      await fromBob({ kind: "text", body: "while you were asked 3" });
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, openedAt + 60000 - Date.now())));
      assert.deepEqual(await windowsTitled("Vorn Messenger"), [question], "the question is still open");
      await grab("question-open-a-minute");
      await press(question, "Escape");
      await clicked;
      await waitFor("the question to close", async () => (await windowsTitled("Vorn Messenger")).length === 0);
      const shown = await bobLines(chat);
      for (const line of ["text:while you were asked 1", "text:while you were asked 2", "text:while you were asked 3"]) assert.ok(shown.includes(line), `${line} in ${JSON.stringify(shown)}`);
      assert.equal(shown.filter((line) => line.startsWith("buzz:")).length, 1, JSON.stringify(shown));
      assert.ok(await chat.$(".vm-ringing"), "the call still rings once the question closed, its caller still waiting");
      assert.ok(await page.$("#vm-row-gus"), "Gus stays on the list");
      assert.equal((await service.control("as/bob/call", { op: "cancel", callId })).status, 204);
      await waitFor("the ring to end", async () => (await chat.$(".vm-ringing")) === null);
      for (const shown of [page, chat]) await shown.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
      await invoke(page, "plugin:window|close", { label: "chat-bob" });
    } finally {
      await service.control("peer", { hold: false });
    }
  });

  it("opens the display image chooser's file chooser in the user's pictures folder", async () => {
    await page.evaluate(() => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "dialog", dialog: { kind: "avatar" } } }));
    await waitFor("the display image chooser", async () => (await invoke(page, "plugin:window|get_all_windows")).value.includes("dialog-avatar"));
    const chooser = await app.page("/dialog.html");
    await chooser.waitForSelector("button[title='Use a photo of your own']", { timeout: 20000 });
    await chooser.click("button[title='Use a photo of your own']");
    const button = await chooser.waitForSelector(".vm-file-button", { timeout: 10000 });
    /** Opens the file chooser from the button and answers its window and the click that waits for it. */
    const openChooser = async () => {
      const clicked = button.click();
      clicked.catch(() => {});
      const id = await dialogWindow("Open", "the file chooser");
      await new Promise((resolve) => setTimeout(resolve, 500));
      return { id, clicked };
    };
    // Looked at in the light theme and cancelled; then in the dark theme, where a file is chosen.
    let { id, clicked } = await openChooser();
    await grab("file-chooser-light");
    await press(id, "Escape");
    await clicked;
    await chooser.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    await waitFor("the dark theme", () => chooser.evaluate(() => document.documentElement.dataset.theme === "dark"));
    ({ id, clicked } = await openChooser());
    await grab("file-chooser-dark");
    // A bare name is found in the folder the chooser opened in.
    await run("xdotool", ["windowactivate", "--sync", id]);
    await run("xdotool", ["type", "--delay", "20", "portrait.png"]);
    await run("xdotool", ["key", "Return"]);
    await clicked;
    await chooser.waitForSelector("canvas:not([data-empty])", { timeout: 10000 });
    assert.equal(await chooser.$(".vm-avatar-picker .vm-error"), null, "the picture was read");
    await invoke(page, "plugin:window|close", { label: "dialog-avatar" });
  });
});
