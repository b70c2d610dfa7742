// The windows of the real app follow the desktop's colour scheme as the desktop portal tells it: a
// portal of the test's own on the test's session bus starts dark and switches to light, dark and
// light again while the buddy list, a conversation window and a dialog are open, and every page
// changes its theme without a reload. On a desktop that is dark from the start, what the X display
// shows of each window from the moment it is mapped (the buddy list at start, a conversation window,
// a dialog, the call window) is dark from the first frame on, and so is the title bar's native menu.
// Screenshots of every window in both schemes, and the first frames, land in the build folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, run, signInToMessenger, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const portalProgram = process.env.VORN_FAKE_PORTAL;
if (!portalProgram) throw new Error("VORN_FAKE_PORTAL must name the test's desktop portal");
const frameWatchProgram = process.env.VORN_FRAME_WATCH;
if (!frameWatchProgram) throw new Error("VORN_FRAME_WATCH must name the test's frame watcher");
const screenGrab = process.env.VORN_SCREEN_GRAB;
if (!screenGrab) throw new Error("VORN_SCREEN_GRAB must name the test's screen grabber");

const schemeValue = { dark: 1, light: 2 };
// The page background of each theme (the style sheet's `--vm-body`).
const bodyColour = { light: "#fff", dark: "#1d1a24" };

/** The test's portal, starting with the colour scheme `initial`; `set` switches it and waits until it has signalled. */
async function startPortal(initial) {
  const child = spawn(portalProgram, [String(schemeValue[initial])], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  await waitFor("the test's portal to own its name on the bus", () => lines.includes("ready"), { timeout: 10000 });
  return {
    async set(scheme) {
      const said = lines.length;
      child.stdin.write(`color-scheme ${schemeValue[scheme]}\n`);
      await waitFor(`the portal to signal the ${scheme} scheme`, () => lines.slice(said).includes(`set ${schemeValue[scheme]}`), { timeout: 10000 });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/** Windows the buddy list opens, each titled by its label. */
const opened = {
  chat: { label: "chat-bob", url: "chat.html?peer=bob", width: 460, height: 420 },
  prefs: { label: "dialog-prefs", url: `dialog.html?${new URLSearchParams({ d: JSON.stringify({ kind: "prefs", section: "general" }) })}`, width: 500, height: 400 },
  call: { label: "call", url: "call.html?peer=bob&video=0", width: 320, height: 240 },
};

/** Opens the window `{label, url, width, height}` from the buddy list's page, as the pages open theirs. */
async function openWindow(buddyList, { label, url, width, height }) {
  const answer = await invoke(buddyList, "plugin:webview|create_webview_window", {
    options: { label, url, title: label, width, height, decorations: false, center: true, focus: false },
  });
  assert.deepEqual(answer, { ok: true, value: null }, `${label} opens`);
}

/** What a page shows of its theme: the root's `data-theme`, the palette it draws with, and the engine's own preference. */
function shownTheme(page) {
  return page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    body: getComputedStyle(document.querySelector(".vm-root")).getPropertyValue("--vm-body").trim(),
    engineDark: matchMedia("(prefers-color-scheme: dark)").matches,
    sameDocument: window.__themeProbe === true,
  }));
}

describe("the windows on a desktop whose colour scheme changes", () => {
  const home = makeHome();
  let portal;
  let service;
  let app;
  const windows = {};

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    portal = await startPortal("dark");
    service = await startDevService({ args: ["--peer", "bob"] });
    let buddyList;
    ({ app, buddyList } = await launchWithService(home, service));
    windows["buddy-list"] = buddyList;
    assert.equal((await invoke(buddyList, "sign_in")).ok, true);
    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    await buddyList.click("::-p-text(Sign In)");
    await buddyList.waitForSelector(".vm-list .vm-row", { timeout: 20000 });

    await openWindow(buddyList, opened.chat);
    windows["chat-bob"] = await app.page("/chat.html?peer=bob");
    await windows["chat-bob"].waitForSelector("textarea.vm-textarea", { timeout: 20000 });
    await openWindow(buddyList, opened.prefs);
    windows["dialog-prefs"] = await app.page("/dialog.html");
    await windows["dialog-prefs"].waitForSelector("section.vm-win .vm-titlebar", { timeout: 20000 });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    await portal?.stop();
    home.remove();
  });

  /** Waits until every window shows `scheme`, then takes each window's picture. */
  async function everyWindowShows(scheme) {
    for (const [label, page] of Object.entries(windows)) {
      const shown = await waitFor(`the ${label} window in the ${scheme} theme`, async () => {
        const now = await shownTheme(page);
        return now.theme === scheme && now.body === bodyColour[scheme] ? now : null;
      });
      assert.equal(shown.engineDark, false, `${label}: the engine itself keeps preferring light; the desktop's scheme came from the shell`);
      // What fades in stands still before the picture.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
      await page.screenshot({ path: join(artefacts, `theme-${label}-${scheme}.png`) });
    }
  }

  it("opens every window in the desktop's dark scheme", async () => {
    await everyWindowShows("dark");
    for (const [label, page] of Object.entries(windows)) assert.equal((await invoke(page, "plugin:window|theme")).value, "dark", label);
  });

  it("switches every open window to light, dark and light again without a reload", async () => {
    for (const page of Object.values(windows)) await page.evaluate(() => (window.__themeProbe = true));
    for (const scheme of ["light", "dark", "light"]) {
      await portal.set(scheme);
      await everyWindowShows(scheme);
    }
    for (const [label, page] of Object.entries(windows)) {
      assert.equal((await shownTheme(page)).sameDocument, true, `${label} kept its document`);
      assert.equal((await invoke(page, "plugin:window|theme")).value, "light", label);
    }
  });

  // Last: it signs the computer out and loads the buddy list's page again in each scheme.
  it("draws the buddy list's frame from its HTML in the desktop's scheme before any script, where the page then draws it", async () => {
    const buddyList = windows["buddy-list"];
    assert.equal((await invoke(buddyList, "sign_out")).ok, true);
    const session = await buddyList.createCDPSession();
    try {
      for (const scheme of ["dark", "light"]) {
        await portal.set(scheme);
        await waitFor(`the buddy list in the ${scheme} theme`, async () => (await shownTheme(buddyList)).theme === scheme);
        const held = await beforeItsScript(session, buddyList, async () => {
          const shot = await within(5000, session.send("Page.captureScreenshot", { format: "png" }));
          if (shot) writeFileSync(join(artefacts, `theme-first-frame-${scheme}.png`), Buffer.from(shot.data, "base64"));
          return { ...(await drawnFrameBy(session)), shot: shot !== null };
        });
        assert.equal(held.firstFrame, true, `${scheme}: the page's HTML holds the frame`);
        assert.equal(held.theme, scheme, `${scheme}: the document starts in the window's theme`);
        assert.equal(held.body, bodyColour[scheme], `${scheme}: the first frame is drawn in the theme's palette`);
        assert.ok(held.boxes.wordmark.width > 0 && held.boxes.logo.width > 0, `${scheme}: the first frame shows the wordmark and the logo: ${JSON.stringify(held.boxes)}`);

        await buddyList.waitForSelector("section.vm-win [data-testid=titlebar] ~ .vm-body > .vm-signin[data-screen=account]", { timeout: 20000 });
        const live = await drawnFrameBy(session);
        await buddyList.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
        await buddyList.screenshot({ path: join(artefacts, `theme-taken-over-${scheme}.png`) });
        assert.equal(live.firstFrame, false, `${scheme}: the page has drawn over its first frame`);
        assert.equal(live.theme, scheme);
        assert.deepEqual(live.boxes, held.boxes, `${scheme}: nothing moves when the page takes its first frame over`);
      }
    } finally {
      await session.detach().catch(() => {});
    }
  });
});

/** Answers `promise`'s value, or null once `ms` have passed first. */
function within(ms, promise) {
  let timer;
  return Promise.race([promise, new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))]).finally(() => clearTimeout(timer));
}

/**
 * Loads `page` again and runs `look` (which may use only `session`) while the document holds still just
 * before the first of the page's own scripts runs; answers what `look` answered once the page goes on.
 */
async function beforeItsScript(session, page, look) {
  await session.send("Debugger.enable");
  await session.send("Debugger.setInstrumentationBreakpoint", { instrumentation: "beforeScriptExecution" });
  let seen;
  const looked = new Promise((resolve, reject) => {
    seen = async (event) => {
      try {
        const url = event.data?.url ?? "";
        // The shell's own script runs first, at the document's start; the page's come from /assets/.
        if (!seen || !url.includes("/assets/")) return;
        seen = null;
        resolve(await look());
      } catch (error) {
        reject(error);
      } finally {
        await session.send("Debugger.resume").catch(() => {});
      }
    };
  });
  const onPaused = (event) => (seen ? seen(event) : session.send("Debugger.resume").catch(() => {}));
  session.on("Debugger.paused", onPaused);
  try {
    await session.send("Page.reload", {});
    return await within(20000, looked) ?? assert.fail("the page's first script to be about to run, in 20 s");
  } finally {
    session.off("Debugger.paused", onPaused);
    await session.send("Debugger.removeInstrumentationBreakpoint", { instrumentation: "beforeScriptExecution" }).catch(() => {});
    await session.send("Debugger.disable").catch(() => {});
  }
}

/** What `drawnFrame` finds in the page, asked over `session`, which answers while the page is held too. */
async function drawnFrameBy(session) {
  const answer = await session.send("Runtime.evaluate", { expression: `(${drawnFrame.toString()})()`, returnByValue: true });
  return answer.result.value;
}

/** Runs in the page: where the buddy list's frame draws its title bar, menubar and logo, and in which theme. */
function drawnFrame() {
  const box = (selector) => {
      const found = document.querySelector(selector)?.getBoundingClientRect();
      return found ? { x: found.x, y: found.y, width: found.width, height: found.height } : null;
    };
    return {
      firstFrame: document.querySelector("section.vm-win[data-first-frame]") !== null,
      theme: document.documentElement.dataset.theme,
      body: getComputedStyle(document.querySelector(".vm-root")).getPropertyValue("--vm-body").trim(),
      boxes: {
        titlebar: box("section.vm-win > .vm-titlebar"),
        coin: box(".vm-titlebar > .vm-coin"),
        wordmark: box(".vm-titlebar .vm-wordmark"),
        buttons: box(".vm-titlebar .vm-tbtns"),
        menu: box(".vm-menubar-button"),
        logo: box(".vm-signin .vm-logo-bubble"),
      },
    };
}

// How long the watcher follows each window from the moment it is mapped: past the page's first
// frames, its scripts' start and the shell's first answers.
const watchMs = 2500;

/**
 * The test's frame watcher on the test's display (see support/frame_watch.cpp), saving the frames it
 * keeps in `folder`. `watched(kind, title, name)` waits until the watch of the next window of that
 * kind (and title, unless null) not answered before has ended, answers its frames, and names the
 * pictures kept of it after `name`.
 */
async function startFrameWatch(folder) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const child = spawn(frameWatchProgram, [folder, String(watchMs)], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(line.split(" ")));
  await waitFor("the frame watcher to listen to the display", () => lines.some(([word]) => word === "ready"), { timeout: 10000 });
  const taken = new Set();
  return {
    async watched(kind, title, name) {
      const mapped = await waitFor(`a ${kind} "${title ?? "(any)"}" to be mapped`, () =>
        lines.findIndex(([word, , k, ...rest], at) => word === "mapped" && k === kind && (title === null || rest.join(" ") === title) && !taken.has(at)) + 1,
      );
      taken.add(mapped - 1);
      const id = lines[mapped - 1][1];
      const ended = await waitFor(`the watch of ${kind} ${id} to end`, () =>
        lines.findIndex(([word, window], at) => at > mapped - 1 && word === "watched" && window === id) + 1,
        { timeout: watchMs + 10000 },
      );
      const frames = lines
        .slice(mapped, ended - 1)
        .filter(([word, window]) => word === "frame" && window === id)
        .map(([, , ms, light, colour]) => ({ ms: Number(ms), light: Number(light), colour }));
      for (const file of readdirSync(folder).filter((file) => file.startsWith(`${id}-`))) {
        renameSync(join(folder, file), join(folder, `${name}${file.slice(id.length)}`));
      }
      return { id, frames };
    },
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

// A frame is light when more than a third of its pixels are (the watcher's rule).
const isLight = (frame) => frame.light > 333;
// A colour no channel of which reaches a quarter: the dark theme's panels and bodies.
const isDarkColour = (colour) => /^#[0-3][0-9a-f][0-3][0-9a-f][0-3][0-9a-f]$/.test(colour);

/** Asserts that every frame of `watch` is dark and that the page did paint (the last frame is one of its dark colours). */
function assertDarkThroughout(what, { id, frames }) {
  const shown = frames.map((frame) => `${frame.ms} ms: ${frame.light}‰ light, mostly ${frame.colour}`).join("; ");
  assert.ok(frames.length >= 2, `${what} (${id}) drew after it was mapped: ${shown}`);
  assert.deepEqual(frames.filter(isLight), [], `${what} (${id}) never shows a light frame: ${shown}`);
  const last = frames.at(-1);
  assert.ok(isDarkColour(last.colour) && last.colour !== "#000000", `${what} (${id}) ends painted dark: ${shown}`);
}

describe("the first frames of each window on a desktop that is dark from the start", () => {
  const home = makeHome();
  const frames = join(artefacts, "theme-first-frames");
  let portal;
  let watch;
  let service;
  let app;
  let buddyList;

  before(async () => {
    portal = await startPortal("dark");
    watch = await startFrameWatch(frames);
    service = await startDevService({ args: ["--peer", "bob"] });
    ({ app, buddyList } = await launchWithService(home, service));
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    await watch?.stop();
    await portal?.stop();
    home.remove();
  });

  /** Right-clicks the title bar of the window `label` and answers the frames of the native menu that opens; Escape closes it. */
  async function titleBarMenu(label, shot) {
    const { x, y } = (await invoke(buddyList, "plugin:window|inner_position", { label })).value;
    await run("xdotool", ["mousemove", String(x + 90), String(y + 10), "click", "3"]);
    const menu = await watch.watched("popup", null, `menu-${shot}`);
    await run(screenGrab, [join(artefacts, `theme-menu-${shot}.png`)]);
    await run("xdotool", ["key", "Escape"]);
    return menu;
  }

  it("draws the buddy list dark from its first frame at start", async () => {
    assertDarkThroughout("the buddy list", await watch.watched("window", "vorn! Messenger", "buddy-list"));
    await signInToMessenger(buddyList);
  });

  it("draws each window it opens dark from its first frame", async () => {
    for (const window of [opened.chat, opened.prefs, opened.call]) {
      await openWindow(buddyList, window);
      assertDarkThroughout(window.label, await watch.watched("window", window.label, window.label));
    }
    for (const path of ["/chat.html?peer=bob", "/dialog.html", "/call.html"]) {
      const page = await app.page(path);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark", path);
    }
  });

  it("draws the title bar's native menu in the desktop's scheme", async () => {
    const dark = await titleBarMenu("buddy-list", "dark");
    assert.deepEqual(dark.frames.filter(isLight), [], `the menu on the dark desktop: ${JSON.stringify(dark.frames)}`);
    assert.ok(dark.frames.length > 0 && isDarkColour(dark.frames.at(-1).colour), `the menu is drawn dark: ${JSON.stringify(dark.frames)}`);
    await portal.set("light");
    await waitFor("the buddy list in the light theme", () => buddyList.evaluate(() => document.documentElement.dataset.theme === "light"));
    const light = await titleBarMenu("buddy-list", "light");
    assert.ok(light.frames.length > 0 && isLight(light.frames.at(-1)), `the menu on the light desktop is light again: ${JSON.stringify(light.frames)}`);
  });
});
