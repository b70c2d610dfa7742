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
import { lines, openFromRow, sendLines } from "./chatwindow.mjs";
import { startDevService } from "./devservice.mjs";
import { rendererPids } from "./pagedeath.mjs";
import { launchWithService, makeHome, run, signInToMessenger, startWindowManager, stopAppAndService, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const grab = (name) => run(process.env.VORN_SCREEN_GRAB, [join(artefacts, `${name}.png`)]);

/** The ids of the mapped X windows whose title is exactly `title`. */
async function windowsTitled(title) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => ({ stdout: "" }));
  return stdout.trim().split("\n").filter(Boolean);
}

describe("a page process that dies", () => {
  const home = makeHome();
  let windowManager;
  let service;
  let app;
  let page;

  const stored = async (prefix) => (await service.control("as/bob/history?with=ann&limit=50")).body.messages.map((m) => m.body).filter((b) => b.startsWith(prefix));

  /**
   * Kills the page process by its id, as the out-of-memory killer does, and answers the id. The pages
   * of every window live in it; another renderer of the group (one the engine keeps spare) is left alone.
   */
  async function killPageProcess() {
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
   * Waits until the window at `path` (and `query`) shows, in a page other than `before`, what `check`
   * answers true for, and answers that page: each window takes a new page, and may take another while
   * it comes up.
   */
  async function renewed(before, what, path, check, query = "") {
    let found;
    await waitFor(what, async () => {
      const targets = app.browser.targets().filter((t) => t.type() === "page" && t.url().startsWith(`vorn-app://localhost${path}${query}`) && t !== before.target());
      for (const target of targets) {
        const shown = await target.page();
        if (await check(shown).catch(() => false)) return (found = shown);
      }
      return null;
    }, { timeout: 30000 });
    return found;
  }

  /** Waits until the buddy list shows its rows again, in a new page. */
  async function listBack(what) {
    page = await renewed(page, what, "/index.html", (shown) => shown.evaluate(() => document.querySelector(".vm-list .vm-row") !== null));
  }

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

    const killed = await killPageProcess();
    await listBack("the buddy list drawn again");
    const queued = JSON.stringify(texts.map((t) => `${t}|sending`));
    chat = await renewed(chat, "bob's window drawn again with its five lines queued", "/chat.html", async (shown) => JSON.stringify(await lines(shown, "queued")) === queued, "?peer=bob");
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

  /**
   * Starts the app again (so that only the deaths from here count), kills its page process three times
   * within a minute and answers the id of the message that says so, once nothing came back after it.
   */
  async function dieThreeTimes(shot) {
    await app.stop();
    ({ app, buddyList: page } = await launchWithService(home, service));
    await page.waitForSelector(".vm-list .vm-row", { timeout: 30000 });
    await killPageProcess();
    await listBack("the buddy list back after the first death");
    await killPageProcess();
    await listBack("the buddy list back after the second death");
    await killPageProcess();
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
