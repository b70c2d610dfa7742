// The application menu in the real program: as the desktop's global menu, read by a menu registrar
// of the test's own on the test's session bus (there first, or starting later), and as the popup a
// right click in a window's title bar opens under a window manager. Screenshots of the popup, light
// and dark, land in the build folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, makeHome, run, startWindowManager, waitFor, xWindow } from "./harness.mjs";

const title = "vorn! Messenger";
const artefacts = process.env.VORN_ARTEFACTS;
if (artefacts) mkdirSync(artefacts, { recursive: true });

/** The test's registrar, ended by its PID; its lines say which windows registered with which menu. */
function startRegistrar() {
  const child = spawn(process.env.VORN_MENU_REGISTRAR, [], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let errors = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (errors += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const lines = () => output.split("\n").filter(Boolean);
  return {
    ready: () => waitFor(`the registrar to take its name ${errors}`, () => lines()[0] === "ready"),
    /** The latest registration of the window `id`, if any: its menu's bus name, path and layout. */
    registration(id) {
      const [, , name, path, layout] = lines()
        .map((line) => /^register (\d+) (\S+) (\S+) (.*)$/.exec(line))
        .filter((match) => match && match[1] === String(Number(id)))
        .at(-1) ?? [];
      return name && { name, path, layout: JSON.parse(layout) };
    },
    /** The windows registered so far. */
    windows: () => [...new Set(lines().map((line) => /^register (\d+) /.exec(line)?.[1]).filter(Boolean))],
    unregistered: (id) => lines().includes(`unregister ${Number(id)}`),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

const visible = async (page, label = "buddy-list") => (await invoke(page, "plugin:window|is_visible", { label })).value === true;
const labels = async (page) => (await invoke(page, "plugin:window|get_all_windows")).value;

/** The menu as a registrar shows it: "-" for a separator, an item's label with its keys after a tab. */
function shown(layout) {
  return layout.map((submenu) => ({
    [submenu.label]: submenu.children.map((item) => (item.type === "separator" ? "-" : [item.label, ...(item.shortcut ?? [])].join("\t"))),
  }));
}

const expectedMenu = [
  { "Vorn Messenger": ["About Vorn Messenger", "-", "Preferences\u2026\tControl+,", "-", "Quit Vorn Messenger\tControl+Q"] },
  { Edit: ["Undo\tControl+Z", "Redo\tControl+Shift+Z", "-", "Cut\tControl+X", "Copy\tControl+C", "Paste\tControl+V", "Select All\tControl+A"] },
  { Window: ["Minimize", "Close Window\tControl+W", "-", "Buddy List\tControl+1"] },
];

/** Clicks the item `label` of the registered menu, as the desktop's menu does. */
async function click(registration, label) {
  const item = registration.layout.flatMap((submenu) => submenu.children).find((entry) => entry.label === label);
  assert.ok(item, `the item "${label}" in ${JSON.stringify(registration.layout)}`);
  await run("gdbus", ["call", "--session", "--dest", registration.name, "--object-path", registration.path,
    "--method", "com.canonical.dbusmenu.Event", "--", String(item.id), "clicked", "<0>", "0"]);
}

/**
 * The program for one suite, launched after the helper `start` answers (a registrar, a window
 * manager) and ended, with that helper, after the suite. The suite may put another helper in its place.
 */
function launchedForSuite(start) {
  const suite = { home: makeHome() };
  before(async () => {
    suite.helper = await start();
    suite.app = await launchApp(suite.home);
    suite.buddyList = await suite.app.page("/index.html");
    await suite.buddyList.waitForSelector("[data-testid=titlebar]");
  });
  after(async () => {
    await suite.app?.stop();
    await suite.helper?.stop();
    suite.home.remove();
  });
  return suite;
}

async function startedRegistrar() {
  const registrar = startRegistrar();
  await registrar.ready();
  return registrar;
}

describe("the global menu", () => {
  const suite = launchedForSuite(startedRegistrar);

  it("registers the buddy list with a registrar that was there first, which reads the three menus", async () => {
    const { id } = await xWindow(title);
    const registration = await waitFor("the buddy list to register its menu", () => suite.helper.registration(id));
    assert.deepEqual(shown(registration.layout), expectedMenu);
  });

  it("shows the hidden buddy list for About, whose page then opens the About dialog", async () => {
    const { id } = await xWindow(title);
    const registration = suite.helper.registration(id);
    await invoke(suite.buddyList, "plugin:window|hide");
    await waitFor("the buddy list to hide", async () => !(await visible(suite.buddyList)));
    await click(registration, "About Vorn Messenger");
    await waitFor("the buddy list to show", () => visible(suite.buddyList));
    await waitFor("the About dialog window to open", async () => (await labels(suite.buddyList)).includes("dialog-about"));
    assert.deepEqual(await invoke(suite.buddyList, "plugin:window|close", { label: "dialog-about" }), { ok: true, value: null });
  });

  it("registers every window again with a registrar that starts later, and a closed window leaves it", async () => {
    const { id } = await xWindow(title);
    await suite.helper.stop();
    suite.helper = await startedRegistrar();
    const again = await waitFor("the buddy list to register with the new registrar", () => suite.helper.registration(id));
    assert.deepEqual(shown(again.layout), expectedMenu);

    const opened = await invoke(suite.buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-ann", url: "chat.html?peer=ann", title: "ann", width: 400, height: 300 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const chatId = await waitFor("the conversation window to register its menu", () =>
      suite.helper.windows().find((window) => window !== String(Number(id))));
    await click(suite.helper.registration(chatId), "Buddy List");
    await waitFor("the buddy list to have the focus", async () => (await invoke(suite.buddyList, "plugin:window|is_focused")).value === true);
    assert.deepEqual(await invoke(suite.buddyList, "plugin:window|close", { label: "chat-ann" }), { ok: true, value: null });
    await waitFor("the closed window to leave the registrar", () => suite.helper.unregistered(chatId));
  });
});

/** The X windows of the program that are mapped now (its windows, and a menu while one is open). */
async function mappedWindows(pid) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => ({ stdout: "" }));
  return stdout.trim().split("\n").filter(Boolean);
}

describe("the title-bar popup", () => {
  const suite = launchedForSuite(startWindowManager);

  /** Right-clicks the title bar of the window `label` with the X pointer; answers once the menu is open. */
  async function openMenu(label) {
    const { x, y } = (await invoke(suite.buddyList, "plugin:window|inner_position", { label })).value;
    const before = (await mappedWindows(suite.app.child.pid)).length;
    await run("xdotool", ["mousemove", String(x + 90), String(y + 10), "click", "3"]);
    await waitFor("the menu to open", async () => (await mappedWindows(suite.app.child.pid)).length > before);
  }

  const grab = (name) => (artefacts ? run(process.env.VORN_SCREEN_GRAB, [`${artefacts}/${name}.png`]) : null);

  it("opens on a right click in the title bar, and its About opens the About dialog", async () => {
    await openMenu("buddy-list");
    await run("xdotool", ["key", "Down", "Right"]);
    await grab("appmenu-popup-light");
    await run("xdotool", ["key", "Return"]);
    await waitFor("the About dialog window to open", async () => (await labels(suite.buddyList)).includes("dialog-about"));
    assert.deepEqual(await invoke(suite.buddyList, "plugin:window|close", { label: "dialog-about" }), { ok: true, value: null });
  });

  it("acts with its Edit items on the box the user was typing in, and closes the window with Close Window", async () => {
    const label = "dialog-add";
    const opened = await invoke(suite.buddyList, "plugin:webview|create_webview_window", {
      options: { label, url: `dialog.html?d=${encodeURIComponent(JSON.stringify({ kind: "add" }))}`, title: "Add", width: 420, height: 360 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const dialog = await suite.app.page("/dialog.html");
    const box = await dialog.waitForSelector("input.vm-input", { timeout: 20000 });
    await invoke(suite.buddyList, "plugin:window|set_focus", { label });
    await box.focus();
    await dialog.keyboard.type("hello there");
    const state = () => dialog.evaluate(() => {
      const field = document.querySelector("input.vm-input");
      return { focused: document.activeElement === field, text: field.value, selected: field.value.slice(field.selectionStart, field.selectionEnd) };
    });
    // Edit is the second entry; in it Undo, Redo, Cut, Copy, Paste and Select All (the separator is skipped).
    const choose = async (downs) => {
      await openMenu(label);
      await run("xdotool", ["key", "Down", "Down", "Right", ...Array(downs).fill("Down")]);
      await run("xdotool", ["key", "Return"]);
    };

    await choose(5);
    await waitFor("Select All to select the box's text", async () => (await state()).selected === "hello there");
    assert.equal((await state()).focused, true, "the right click left the focus in the box");
    await choose(2);
    await waitFor("Cut to empty the box", async () => (await state()).text === "");
    await choose(4);
    await waitFor("Paste to put the text back", async () => (await state()).text === "hello there");

    await openMenu(label);
    await run("xdotool", ["key", "Down", "Down", "Down", "Right", "Down", "Return"]);
    await waitFor("Close Window to close the dialog window", async () => !(await labels(suite.buddyList)).includes(label));
    assert.equal(await visible(suite.buddyList), true, "the buddy list stays");
  });
});
