// The page process (one for every window's page) killed as the kernel's out-of-memory killer does, in
// the real app against the development service, under a window manager. With five lines queued in bob's
// window while the service refuses sends, every window is drawn again, signs in again from what is
// stored, and once the service takes messages the five reach bob, none twice. A page process that dies
// three times within a minute is not brought back a fourth time: a message of the application's own
// offers Restart and Quit: Quit ends the application, Restart starts it anew. Screenshots land in the
// artefacts folder.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chatPage, closeWindow, lines, openFromRow, sendLines } from "./chatwindow.mjs";
import { startDevService } from "./devservice.mjs";
import { asRoot, smallDataFolder } from "./smalldisk.mjs";
import { rendererPids } from "./pagedeath.mjs";
import { invoke, launchWithService, makeHome, run, signInToMessenger, startWindowManager, stopAppAndService, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const grab = (name) => run(process.env.VORN_SCREEN_GRAB, [join(artefacts, `${name}.png`)]);

/** The ids of the mapped X windows whose title is exactly `title`. */
async function windowsTitled(title) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => ({ stdout: "" }));
  return stdout.trim().split("\n").filter(Boolean);
}

/**
 * Kills the page process of `app` by its id, as the out-of-memory killer does, and answers the id. The
 * pages of every window live in it; another renderer of the group (one the engine keeps spare) is left alone.
 */
async function killPageProcess(app) {
  const pids = await waitFor("the page process", () => {
    const found = rendererPids(app.child.pid);
    return found.length > 0 ? found : null;
  });
  // The buddy list's page runs in the one whose memory is largest: it holds every window's page.
  const resident = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  const pid = pids.sort((a, b) => resident(b) - resident(a))[0];
  process.kill(pid, "SIGKILL");
  await waitFor(`the page process ${pid} to end`, () => !rendererPids(app.child.pid).includes(pid));
  return pid;
}

/**
 * Waits until the window of `app` at `path` (and `query`) shows, in a page other than `before`, what
 * `check` answers true for, and answers that page: each window takes a new page, and may take another
 * while it comes up.
 */
async function renewed(app, before, what, path, check, query = "") {
  let found;
  await waitFor(what, async () => {
    const targets = app.browser.targets().filter((t) => t.type() === "page" && t.url().startsWith(`vorn-app://localhost${path}${query}`) && t !== before?.target());
    for (const target of targets) {
      const shown = await target.page();
      if (await check(shown).catch(() => false)) return (found = shown);
    }
    return null;
  }, { timeout: 30000 });
  return found;
}

/** Waits until the buddy list of `app` shows its rows again, in a page other than `before`, and answers it. */
const listBack = (app, before, what) =>
  renewed(app, before, what, "/index.html", (shown) => shown.evaluate(() => document.querySelector(".vm-list .vm-row") !== null));

describe("a page process that dies", () => {
  const home = makeHome();
  let windowManager;
  let service;
  let app;
  let page;

  const stored = async (prefix) => (await service.control("as/bob/history?with=ann&limit=50")).body.messages.map((m) => m.body).filter((b) => b.startsWith(prefix));

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    windowManager = await startWindowManager();
    service = await startDevService();
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
  });

  after(async () => {
    await stopAppAndService(app, service);
    await windowManager?.stop();
    home.remove();
  });

  it("draws every window again, signs in again and sends the five lines queued when it died, once each", async () => {
    const texts = [1, 2, 3, 4, 5].map((n) => `queued ${n}`);
    let chat = await openFromRow(app, page, "bob");
    assert.equal((await service.control("faults", { path: "/api/messenger/messages", method: "POST", mode: "respond", status: 503, times: 0 })).status, 200);
    await sendLines(chat, texts);
    assert.deepEqual(await lines(chat, "queued"), texts.map((t) => `${t}|sending`));

    const killed = await killPageProcess(app);
    page = await listBack(app, page, "the buddy list drawn again");
    const queued = JSON.stringify(texts.map((t) => `${t}|sending`));
    chat = await renewed(app, chat, "bob's window drawn again with its five lines queued", "/chat.html", async (shown) => JSON.stringify(await lines(shown, "queued")) === queued, "?peer=bob");
    assert.ok(!rendererPids(app.child.pid).includes(killed), "a new page process");
    // Signed in again at the service (a new sign-in after the restore), not only shown from the document.
    await waitFor("the buddy list online", () => page.evaluate(() => document.querySelector(".vm-offline-banner") === null), { timeout: 30000 });
    await themeScreenshots(page, join(artefacts, "pageprocess-list-again"));
    await themeScreenshots(chat, join(artefacts, "pageprocess-chat-again"));
    assert.deepEqual(await stored("queued"), []);

    assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
    await waitFor("the five lines at bob's", async () => (await stored("queued")).length >= texts.length, { timeout: 60000, interval: 500 });
    await waitFor("the five lines sent in bob's window", async () => JSON.stringify(await lines(chat, "queued")) === JSON.stringify(texts.map((t) => `${t}|sent`)), { timeout: 20000 });
    // Past another round of the queue: nothing goes twice.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    assert.deepEqual(await stored("queued"), texts);
  });

  it("gives a window opened by a BUZZ a page that does not BUZZ again, and closes a question its page left open, answered as cancelled", async () => {
    await closeWindow(page, await chatPage(app, "bob"), "bob");
    // The closed window's page leaves the engine's targets a little after the window: the one the BUZZ
    // opens must not be taken for it.
    await waitFor("bob's closed conversation page to go", () => !app.browser.targets().some((t) => t.type() === "page" && t.url().includes("chat.html?peer=bob")));
    assert.equal((await service.control("as/bob/messages", { to: "ann", content: { kind: "buzz" } })).status, 200);
    let chat = await chatPage(app, "bob");
    // The window's address keeps only what lasts once its page has read how it was opened.
    await waitFor("bob's window's address without its BUZZ", () => !chat.url().includes("buzz="));

    // Delete contact asks; the page process dies while the question is open.
    await page.click("#vm-row-cat", { button: "right" });
    const item = await page.waitForSelector("[role=menuitem]::-p-text(Delete contact)", { timeout: 10000 });
    item.click().catch(() => {});
    await waitFor("the Delete contact question", async () => (await windowsTitled("Vorn Messenger")).length === 1);
    await killPageProcess(app);
    page = await listBack(app, page, "the buddy list drawn again");
    chat = await renewed(app, chat, "bob's window drawn again", "/chat.html", (shown) => shown.evaluate(() => document.querySelector("textarea.vm-textarea") !== null), "?peer=bob");
    await waitFor("the question to close with the page that asked it", async () => (await windowsTitled("Vorn Messenger")).length === 0, { timeout: 10000 });
    assert.equal(chat.url(), "vorn-app://localhost/chat.html?peer=bob", "no BUZZ in the new page's address");
    assert.notEqual(await chat.evaluate(() => document.querySelector("section.vm-win")?.getAttribute("data-buzz-flash") ?? null), "true", "the new page does not flash a BUZZ");
    // Return where the question stood reaches the buddy list, not a question: cat stays.
    await run("xdotool", ["key", "--clearmodifiers", "Return"]);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await grab("pageprocess-no-question-after");
    const contacts = (await service.control("as/ann/state")).body.contacts.map((c) => c.handle);
    assert.ok(contacts.includes("cat"), `cat is still a contact: ${contacts.join(", ")}`);
  });

  /**
   * Starts the app again (so that only the deaths from here count), kills its page process three times
   * within a minute and answers the id of the message that says so, once nothing came back after it.
   */
  async function dieThreeTimes(shot) {
    await app.stop();
    ({ app, buddyList: page } = await launchWithService(home, service));
    await page.waitForSelector(".vm-list .vm-row", { timeout: 30000 });
    await killPageProcess(app);
    page = await listBack(app, page, "the buddy list back after the first death");
    await killPageProcess(app);
    page = await listBack(app, page, "the buddy list back after the second death");
    await killPageProcess(app);
    const [message] = await waitFor("the application's message", async () => {
      const ids = await windowsTitled("Vorn Messenger");
      return ids.length === 1 ? ids : null;
    });
    // What fades in is drawn by now.
    await new Promise((resolve) => setTimeout(resolve, 500));
    await grab(shot);
    // Nothing is loaded again meanwhile: no page comes back.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const back = app.browser.targets().filter((t) => t.type() === "page" && t !== page.target() && t.url().startsWith("vorn-app://localhost/index.html"));
    assert.deepEqual(back.map((t) => t.url()), [], "the buddy list was loaded again");
    assert.equal(await page.evaluate(() => document.querySelector(".vm-list .vm-row") !== null).catch(() => false), false, "the buddy list still shows its page");
    return message;
  }

  /** Answers the application's message `message` with `key` as the user does. */
  async function answer(message, key) {
    await run("xdotool", ["windowactivate", "--sync", message]);
    await run("xdotool", ["key", "--clearmodifiers", key]);
    return Promise.race([app.exited, new Promise((resolve) => setTimeout(() => resolve("still running"), 15000))]);
  }

  it("stops bringing the pages back after three deaths within a minute and offers Restart and Quit; Quit ends the app", async () => {
    const message = await dieThreeTimes("pageprocess-gave-up");
    // Escape is Quit.
    assert.deepEqual(await answer(message, "Escape"), { code: 0, signal: null });
  });

  it("starts the app anew when the user chooses Restart, the default", async () => {
    const message = await dieThreeTimes("pageprocess-gave-up-again");
    const listWindow = async () => (await windowsTitled("vorn! Messenger"))[0];
    const oldPid = (await run("xdotool", ["getwindowpid", await listWindow()])).stdout.trim();
    app.browser.disconnect();
    assert.deepEqual(await answer(message, "Return"), { code: 0, signal: null });
    await waitFor("the new copy's buddy list", async () => {
      const id = await listWindow();
      return id && (await run("xdotool", ["getwindowpid", id])).stdout.trim() !== oldPid;
    }, { timeout: 40000 });
  });
});

// The data folder is a small file system of the test's own, filled to the brim.
describe("a page process that dies while the disk is full", { skip: asRoot ? false : "mounting the small data folder needs root" }, () => {
  const home = makeHome();
  const disk = smallDataFolder(home);
  const fillDisk = disk.fill;
  const freeDisk = disk.free;
  let windowManager;
  let service;
  let app;
  let page;

  const fault = async () =>
    assert.equal((await service.control("faults", { path: "/api/messenger/messages", method: "POST", mode: "respond", status: 503, times: 0 })).status, 200);
  const question = () => page.evaluate(() => document.querySelector(".vm-quit-question")?.textContent ?? null);
  /** Ctrl+Q in bob's conversation window, as the user presses it there. */
  async function pressQuit() {
    await invoke(page, "plugin:window|set_focus", { label: "chat-bob" });
    await waitFor("bob's window to have the focus", async () => (await invoke(page, "plugin:window|is_focused", { label: "chat-bob" })).value === true);
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
  }
  /** Starts the app anew on a disk with room (so that only the deaths from here count), with bob's window open. */
  async function startAgain() {
    await app?.stop();
    freeDisk();
    assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
    ({ app, buddyList: page } = await launchWithService(home, service));
    await page.waitForSelector(".vm-list .vm-row", { timeout: 30000 });
    return openFromRow(app, page, "bob");
  }

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    disk.mount();
    windowManager = await startWindowManager();
    service = await startDevService();
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
  });

  after(async () => {
    await stopAppAndService(app, service);
    await windowManager?.stop();
    disk.unmount();
    home.remove();
  });

  it("comes back after each of two deaths, the pages it starts staying up: a full disk ends no page", async () => {
    let chat = await startAgain();
    await fault();
    await sendLines(chat, ["full 1", "full 2", "full 3"]);
    fillDisk();
    for (const death of ["first", "second"]) {
      await killPageProcess(app);
      page = await listBack(app, page, `the buddy list back after the ${death} death`);
      chat = await renewed(app, chat, `bob's window back after the ${death} death`, "/chat.html", (shown) => shown.evaluate(() => document.querySelector("textarea.vm-textarea") !== null), "?peer=bob");
    }
    // Past the moment a page process started on the full disk used to end by itself.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.deepEqual(await windowsTitled("Vorn Messenger"), [], "no message that the windows stopped working");
    assert.equal(await page.evaluate(() => document.querySelector(".vm-list .vm-row") !== null), true, "the buddy list shows its rows");
    await themeScreenshots(chat, join(artefacts, "pageprocess-full-chat-again"));
  });

  it("lets go of a quit whose question died with its page: the next Ctrl+Q runs the quit again for the new buddy list, which asks or saves, and the app ends", async () => {
    const chat = await startAgain();
    await fault();
    fillDisk();
    await sendLines(chat, ["quit 1", "quit 2"]);
    await waitFor("the note that the lines are not saved", () => chat.evaluate(() => document.querySelector(".vm-note[data-kind=error]") !== null));
    await pressQuit();
    await waitFor("the quit's question", async () => (await question()) !== null);
    await killPageProcess(app);
    page = await listBack(app, page, "the buddy list drawn again");
    await renewed(app, chat, "bob's window drawn again", "/chat.html", (shown) => shown.evaluate(() => document.querySelector("textarea.vm-textarea") !== null), "?peer=bob");
    assert.equal(await question(), null, "the new buddy list asks nothing by itself");
    await pressQuit();
    // The quit runs again for the new buddy list: it asks when it holds lines it cannot write, and
    // otherwise saves and ends the app.
    const asked = await waitFor("the new buddy list's question, or the app's end", async () => {
      if (app.child.exitCode !== null || app.child.signalCode !== null) return "ended";
      return /unsent messages couldn't be saved/.test((await question().catch(() => null)) ?? "") ? "asked" : null;
    }, { timeout: 15000 });
    if (asked === "asked") {
      await themeScreenshots(page, join(artefacts, "pageprocess-quit-asked-again"));
      // The app may end before the click's last event has its answer.
      await page.click("::-p-text(Quit anyway)").catch(() => {});
    }
    const ended = await Promise.race([app.exited, new Promise((resolve) => setTimeout(() => resolve("still running"), 10000))]);
    assert.deepEqual(ended, { code: 0, signal: null }, app.output());
    assert.doesNotMatch(app.output(), /did not save within the quit grace period/, "the page ended it, not the watchdog");
  });

  it("ends the app with the message's Quit after three deaths, though the quit's question was open at the first", async () => {
    const chat = await startAgain();
    await fault();
    fillDisk();
    await sendLines(chat, ["gone 1"]);
    await waitFor("the note that the line is not saved", () => chat.evaluate(() => document.querySelector(".vm-note[data-kind=error]") !== null));
    await pressQuit();
    await waitFor("the quit's question", async () => (await question()) !== null);
    for (const death of ["first", "second"]) {
      await killPageProcess(app);
      page = await listBack(app, page, `the buddy list back after the ${death} death`);
    }
    await killPageProcess(app);
    const [message] = await waitFor("the application's message", async () => {
      const ids = await windowsTitled("Vorn Messenger");
      return ids.length === 1 ? ids : null;
    });
    await run("xdotool", ["windowactivate", "--sync", message]);
    // Escape is Quit.
    await run("xdotool", ["key", "--clearmodifiers", "Escape"]);
    const ended = await Promise.race([app.exited, new Promise((resolve) => setTimeout(() => resolve("still running"), 10000))]);
    assert.deepEqual(ended, { code: 0, signal: null }, app.output());
  });
});
