// Lines queued while the data folder is full, in the real app against the development service: the
// conversation window says they are not saved, keeps them pending, writes them once there is room
// again, and after a quit or a crash and a restart every one of them reaches the peer. A window closed
// on the full disk hands its lines to the buddy list, and a quit that cannot write them asks first.
// The data folder is a small file system of the test's own (a tmpfs, mounted as root), filled to the brim.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chatPage, lines, sendLines } from "./chatwindow.mjs";
import { killPageProcess, renewedPage } from "./pagedeath.mjs";
import { startDevService } from "./devservice.mjs";
import { asRoot, smallDataFolder } from "./smalldisk.mjs";
import {
  filesBelow,
  invoke,
  launchWithService,
  makeHome,
  run,
  signInToMessenger,
  startTrayHost,
  startWindowManager,
  stopAppAndService,
  themeScreenshots,
  trayMenu,
  waitFor,
} from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const notSaved = "Your unsent messages couldn't be saved on this computer. Keep this window open until they're sent.";
const notSavedBanner = "Unsent messages couldn't be saved on this computer. Trying again…";

describe("lines queued while the disk is full", { skip: asRoot ? false : "mounting the small data folder needs root" }, () => {
  const home = makeHome();
  const disk = smallDataFolder(home);
  let service;
  let manager;
  let tray;
  let app;
  let page;
  // How many times the app was started: each start registers its tray icon anew.
  let launches = 0;
  const launch = async () => {
    launches += 1;
    ({ app, buddyList: page } = await launchWithService(home, service));
  };

  const fault = async () =>
    assert.equal((await service.control("faults", { path: "/api/messenger/messages", method: "POST", mode: "respond", status: 503, times: 0 })).status, 200);
  const clearFaults = async () => assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
  const stored = async (prefix) =>
    (await service.control("as/bob/history?with=ann&limit=50")).body.messages.map((m) => m.body).filter((b) => b.startsWith(prefix));
  const notes = (chat) => chat.evaluate(() => [...document.querySelectorAll(".vm-note[data-kind=error]")].map((note) => note.textContent.trim()));
  const pending = (chat, prefix) =>
    chat.evaluate(
      (prefix) =>
        [...document.querySelectorAll(".vm-line[data-kind=text]")]
          .filter((line) => line.querySelector(".vm-msg")?.textContent.trim().startsWith(prefix))
          .map((line) => `${line.querySelector(".vm-msg").textContent.trim()}|${line.dataset.pending ?? "sent"}`),
      prefix,
    );

  const fillDisk = disk.fill;
  const freeDisk = disk.free;

  async function openBob() {
    await page.waitForSelector("#vm-row-bob", { timeout: 20000 });
    await page.click("#vm-row-bob");
    return chatPage(app, "bob");
  }

  /**
   * The buddy list's line that the unsent lines it holds are not saved, in screenshots named `shots`;
   * then room again, the line goes once its document is written, and the service takes messages again.
   */
  async function bannerUntilRoom(shots) {
    const banner = () => page.evaluate((text) => [...document.querySelectorAll(".vm-offline-banner")].some((b) => b.textContent.trim() === text), notSavedBanner);
    await waitFor("the buddy list's line that the unsent lines are not saved", banner);
    await themeScreenshots(page, join(artefacts, shots));
    freeDisk();
    await waitFor("the buddy list's line to go once its document is written", async () => !(await banner()), { timeout: 60000 });
    await clearFaults();
  }

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    disk.mount();
    // Ctrl+Q reaches the window that has the focus, which a window manager gives.
    manager = await startWindowManager();
    // A desktop with a tray, whose Quit the user may choose while the buddy list is hidden.
    tray = await startTrayHost();
    service = await startDevService();
    await launch();
    await signInToMessenger(page);
  });

  after(async () => {
    await stopAppAndService(app, service);
    await tray?.stop();
    await manager?.stop();
    disk.unmount();
    home.remove();
  });

  it("the buddy list says when the unsent lines it took over cannot be saved, and sends them once the service answers", async () => {
    const texts = ["full-b 1", "full-b 2", "full-b 3"];
    await fault();
    let chat = await openBob();
    await sendLines(chat, texts);
    await chat.click(".vm-tbtn[data-kind=close]").catch(() => {});
    // Opened again from the list: the buddy list takes the queue over and holds the lines now.
    chat = await openBob();
    await waitFor("the three lines pending in the reopened window", async () => JSON.stringify(await pending(chat, "full-b")) === JSON.stringify(texts.map((t) => `${t}|sending`)));
    fillDisk();
    // A line from another peer changes what the buddy list keeps, and its write fails.
    assert.equal((await service.control("as/cat/messages", { to: "ann", content: { kind: "text", body: "are you there?" } })).status, 200);
    await bannerUntilRoom("fulldisk-buddy-not-saved");
    await waitFor("the three lines at bob", async () => JSON.stringify(await stored("full-b")) === JSON.stringify(texts), { timeout: 60000 });
    await chat.click(".vm-tbtn[data-kind=close]").catch(() => {});
  });

  const visible = async (label) => (await invoke(page, "plugin:window|is_visible", { label })).value === true;
  const question = () => page.evaluate(() => document.querySelector(".vm-quit-question")?.textContent ?? null);
  /** Ctrl+Q in bob's conversation window, as the user presses it there. */
  async function pressQuit() {
    await invoke(page, "plugin:window|set_focus", { label: "chat-bob" });
    await waitFor("bob's window to have the focus", async () => (await invoke(page, "plugin:window|is_focused", { label: "chat-bob" })).value === true);
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
  }
  /** The app ended with 0 by its page (not by the quit's watchdog); then room and the service again, and a new start. */
  async function endedByThePageThenRestart() {
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.output());
    assert.doesNotMatch(app.output(), /did not save within the quit grace period/, "the page ended it, not the watchdog");
    await app.stop();
    freeDisk();
    await clearFaults();
    await launch();
  }
  /** Lines (five unless said) typed to bob under 503 on the full disk, the window saying they are not saved. */
  async function linesNotSaved(prefix, count = 5) {
    const texts = Array.from({ length: count }, (_, n) => `${prefix} ${n + 1}`);
    await fault();
    const chat = await openBob();
    fillDisk();
    await sendLines(chat, texts);
    await waitFor("the note that the lines are not saved", async () => (await notes(chat)).includes(notSaved));
    return { chat, texts };
  }

  it("a window closed on the full disk hands its lines to the buddy list, which says they are not saved and sends each once there is room and the service answers", async () => {
    const { chat, texts } = await linesNotSaved("full-w");
    await chat.click(".vm-tbtn[data-kind=close]").catch(() => {});
    await waitFor("bob's window to close", async () => !(await invoke(page, "plugin:window|get_all_windows")).value.includes("chat-bob"));
    await bannerUntilRoom("fulldisk-closed-buddy-not-saved");
    await waitFor("the five lines at bob, each once", async () => JSON.stringify(await stored("full-w")) === JSON.stringify(texts), { timeout: 60000 });
    const again = await openBob();
    await waitFor("the five lines shown sent", async () => JSON.stringify(await pending(again, "full-w")) === JSON.stringify(texts.map((t) => `${t}|sent`)), { timeout: 30000 });
    assert.deepEqual(await stored("full-w"), texts, "none sent twice");
    await again.click(".vm-tbtn[data-kind=close]").catch(() => {});
  });

  it("a quit on the full disk asks in the buddy list, brought up; Don't quit keeps the app working, and Quit anyway quits", async () => {
    const { chat } = await linesNotSaved("full-a");
    await invoke(page, "plugin:window|hide");
    await waitFor("the buddy list to hide", async () => !(await visible("buddy-list")));
    await pressQuit();
    await waitFor("the quit's question", async () => (await question()) !== null);
    assert.match(await question(), /5 unsent messages couldn't be saved on this computer\. If you quit now, they will be lost\./);
    await waitFor("the buddy list shown to ask", () => visible("buddy-list"));
    // Well past the quit's 2-second grace, the app waits for the answer.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(app.child.exitCode, null, app.output());
    await themeScreenshots(page, join(artefacts, "fulldisk-quit-question"));

    await page.click("::-p-text(Don't quit)");
    await waitFor("the question to go", async () => (await question()) === null);
    await new Promise((resolve) => setTimeout(resolve, 2500));
    assert.equal(app.child.exitCode, null, "the app runs on");
    // Fully working: a line typed now joins the queue, and the next quit asks again, counting it.
    await sendLines(chat, ["full-a 6"]);
    await pressQuit();
    await waitFor("the question again", async () => /^Quit Vorn Messenger\?6 unsent messages/.test((await question()) ?? ""));
    // The app may end before the click's last event has its answer.
    await page.click("::-p-text(Quit anyway)").catch(() => {});
    await waitFor("the app to end", () => app.child.exitCode !== null || app.child.signalCode !== null, { timeout: 5000 });
    await endedByThePageThenRestart();
  });

  it("a quit once there is room again writes the queue whose next try still waits, quits without asking, and after a restart sends every line", async () => {
    const { texts } = await linesNotSaved("full-r");
    // The window's first write failed, and its next try waits on the back-off: room comes meanwhile.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    freeDisk();
    await pressQuit();
    await endedByThePageThenRestart();
    await waitFor("the five lines at bob after the restart", async () => JSON.stringify(await stored("full-r")) === JSON.stringify(texts), { timeout: 90000 });
  });

  it("while the quit's question is open the tray's Quit brings the hidden buddy list up with it, and the system's quit, once there is room, writes every line and ends", async () => {
    const { texts } = await linesNotSaved("full-t", 3);
    await pressQuit();
    await waitFor("the quit's question", async () => /^Quit Vorn Messenger\?3 unsent messages/.test((await question()) ?? ""));
    // The user hides the buddy list meanwhile, then chooses Quit in the tray: the list comes up to ask again.
    await invoke(page, "plugin:window|hide");
    await waitFor("the buddy list to hide", async () => !(await visible("buddy-list")));
    await (await trayMenu(await tray.item(launches))).click("Quit Vorn Messenger");
    await waitFor("the buddy list brought up by the tray's Quit", () => visible("buddy-list"));
    assert.match((await question()) ?? "no question", /^Quit Vorn Messenger\?3 unsent messages/);
    assert.equal(app.child.exitCode, null, "still asking");
    await themeScreenshots(page, join(artefacts, "fulldisk-quit-question-from-tray"));

    // Room again, then the session ends (SIGTERM, as at a logout) while the question is still open: the
    // app does not wait for the answer, yet it writes what it now can before it ends.
    freeDisk();
    app.browser.disconnect();
    process.kill(app.child.pid, "SIGTERM");
    await endedByThePageThenRestart();
    await waitFor("the three lines at bob after the restart", async () => JSON.stringify(await stored("full-t")) === JSON.stringify(texts), { timeout: 90000 });
  });

  it("the system's quit (SIGTERM, as at a logout) on the full disk cannot ask: the app writes what it can and ends with 0 within the grace", async () => {
    await linesNotSaved("full-s");
    app.browser.disconnect();
    process.kill(app.child.pid, "SIGTERM");
    await endedByThePageThenRestart();
  });

  it("lines a window could not write outlive its page process: the new page shows them, and each reaches bob once there is room and the service answers", async () => {
    const { chat, texts } = await linesNotSaved("full-p");
    await killPageProcess(app);
    const queued = JSON.stringify(texts.map((t) => `${t}|sending`));
    const again = await renewedPage(app, [chat], "bob's window drawn again with the five lines it could not write", "/chat.html", async (shown) => JSON.stringify(await lines(shown, "full-p")) === queued, "?peer=bob");
    page = await renewedPage(app, [page], "the buddy list drawn again", "/index.html", (shown) => shown.evaluate(() => document.querySelector(".vm-list .vm-row") !== null));
    await themeScreenshots(again, join(artefacts, "fulldisk-after-page-death"));
    freeDisk();
    await clearFaults();
    await waitFor("the five lines at bob", async () => (await stored("full-p")).length >= texts.length, { timeout: 60000, interval: 500 });
    await waitFor("the five lines sent in bob's window", async () => JSON.stringify(await lines(again, "full-p")) === JSON.stringify(texts.map((t) => `${t}|sent`)), { timeout: 30000 });
    assert.deepEqual(await stored("full-p"), texts, "each once");
    await again.click(".vm-tbtn[data-kind=close]").catch(() => {});
  });

  it("lines stored before the disk filled survive two page-process deaths on the full disk, the second as the new buddy list takes the queues over, and each reaches bob once", async () => {
    // A start of its own, with room, so that only these deaths count towards the app's giving up.
    freeDisk();
    await app.stop();
    ({ app, buddyList: page } = await launchWithService(home, service));
    const texts = [1, 2, 3].map((n) => `full-2 ${n}`);
    await fault();
    const chat = await openBob();
    await sendLines(chat, texts);
    const queueFiles = () => filesBelow(home.dataHome, (name) => /^outbox-[0-9a-f]{64}\.bin$/.test(name));
    await waitFor("bob's queue file on disk", () => queueFiles().length === 1);
    fillDisk();
    await killPageProcess(app);
    page = await renewedPage(app, [page], "the buddy list's new page", "/index.html", (shown) => shown.evaluate(() => document.readyState !== "loading"));
    // Its start lists the queues now; a second death then.
    await new Promise((resolve) => setTimeout(resolve, 300));
    await killPageProcess(app);
    page = await renewedPage(app, [page], "the buddy list drawn again after the second death", "/index.html", (shown) => shown.evaluate(() => document.querySelector(".vm-list .vm-row") !== null));
    await renewedPage(app, [chat], "bob's window with its three lines", "/chat.html", async (shown) => (await lines(shown, "full-2")).length === texts.length, "?peer=bob");
    assert.equal(queueFiles().length, 1, "the queue file stays while nothing else could store its lines");
    freeDisk();
    await clearFaults();
    await waitFor("the three lines at bob", async () => (await stored("full-2")).length >= texts.length, { timeout: 60000, interval: 500 });
    // Found again: a window may have taken another page while it came up.
    const sent = JSON.stringify(texts.map((t) => `${t}|sent`));
    const shown = await renewedPage(app, [chat], "the three lines sent in bob's window", "/chat.html", async (found) => JSON.stringify(await lines(found, "full-2")) === sent, "?peer=bob");
    assert.deepEqual(await stored("full-2"), texts, "each once");
    await shown.click(".vm-tbtn[data-kind=close]").catch(() => {});
    // Every line went: no queue is left behind for a later start to take again.
    await waitFor("no queue file left once every line went", () => queueFiles().length === 0, { timeout: 30000 });
  });

  for (const [ending, stop] of [
    ["a quit", () => app.stop()],
    [
      "a crash",
      async () => {
        process.kill(app.child.pid, "SIGKILL");
        await app.stop();
      },
    ],
  ]) {
    it(`shows the lines not saved, saves them once there is room, and after ${ending} and a restart sends them all`, async () => {
      const prefix = ending === "a quit" ? "full-q" : "full-c";
      const { chat: first, texts } = await linesNotSaved(prefix);
      let chat = first;
      assert.deepEqual(await pending(chat, prefix), texts.map((t) => `${t}|sending`));
      const left = filesBelow(home.dataHome, (name) => /^outbox-.*\.(bin|tmp)$/.test(name));
      assert.deepEqual(left, [], `no queue file, whole or part-written; the queues: ${left.length > 0 ? JSON.stringify((await invoke(page, "outbox_list")).value) : ""}`);
      if (ending === "a quit") await themeScreenshots(chat, join(artefacts, "fulldisk-not-saved"));

      // Room again: the next try writes the queue, with nothing else from the user, and the note goes.
      freeDisk();
      await waitFor("the note to go once the queue is written", async () => !(await notes(chat)).includes(notSaved), { timeout: 60000 });
      assert.equal(filesBelow(home.dataHome, (name) => /^outbox-[0-9a-f]{64}\.bin$/.test(name)).length, 1, "bob's queue file");
      assert.deepEqual(await pending(chat, prefix), texts.map((t) => `${t}|sending`));
      assert.deepEqual(await stored(prefix), [], "the service took none of them yet");

      await stop();
      await clearFaults();
      await launch();
      await waitFor(`the five lines at bob after ${ending}`, async () => JSON.stringify(await stored(prefix)) === JSON.stringify(texts), { timeout: 90000 });
      chat = await openBob();
      await waitFor("the five lines shown sent", async () => JSON.stringify(await pending(chat, prefix)) === JSON.stringify(texts.map((t) => `${t}|sent`)), { timeout: 30000 });
      await chat.click(".vm-tbtn[data-kind=close]").catch(() => {});
    });
  }

  // With nothing stored to draw from, the window has no conversation until the service answers; a
  // window of the app has no frame of the desktop's, so without its own it would be a bare rectangle.
  it("a conversation window with nothing stored, opened while the service does not answer, says so, closes, and shows the conversation once it answers", async () => {
    assert.equal((await service.control("faults", { path: "/api/messenger/*", mode: "respond", status: 503, times: 0 })).status, 200);
    // The buddy list writes what the failing service changed; then its document goes, and the room with it.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    fillDisk();
    const documents = filesBelow(home.dataHome, (name) => name === "messenger.bin");
    assert.equal(documents.length, 1, "the buddy list's document");
    // Gone from the disk and from the main process too, which would hold a later write the disk refuses
    // and answer it to the window's read.
    const nothingStored = async () => assert.equal((await invoke(page, "cache_clear")).ok, true);
    await nothingStored();
    const fillerAfter = join(home.dataHome, "filler-after");
    assert.match(spawnSync("dd", ["if=/dev/zero", `of=${fillerAfter}`, "bs=4k"], { encoding: "utf8" }).stderr, /No space left on device/);
    const open = async () => {
      await nothingStored();
      await page.click("#vm-row-cat");
      const target = await waitFor("cat's conversation page", async () =>
        app.browser.targets().find((t) => t.type() === "page" && t.url().includes("chat.html?peer=cat")) ?? null,
      );
      const chat = await target.page();
      await chat.waitForSelector("[data-testid=chat-waiting]", { timeout: 20000 }).catch(async (error) => {
        throw new Error(`${error.message}: ${await chat.evaluate(() => `${document.querySelector("[data-conn]")?.dataset.conn} ${document.body.innerText}`)}`);
      });
      return chat;
    };
    let chat = await open();
    assert.match(await chat.$eval("[data-testid=chat-waiting] [role=status]", (el) => el.textContent), /\S/, "the frame says what the window waits for");
    await themeScreenshots(chat, join(artefacts, "fulldisk-window-waiting"));
    // The click closes the page it is sent to: its answer may never come, the window's going is checked below.
    await chat.click("[data-testid=chat-waiting] .vm-tbtn[data-kind=close]").catch((error) => {
      if (!/Target closed/.test(error.message)) throw error;
    });
    await waitFor("cat's window to close", async () => !app.browser.targets().some((t) => t.type() === "page" && t.url().includes("chat.html?peer=cat")));
    chat = await open();
    freeDisk();
    rmSync(fillerAfter);
    await clearFaults();
    await chat.waitForSelector("textarea.vm-textarea", { timeout: 60000 });
    assert.equal(await chat.$("[data-testid=chat-waiting]"), null);
    await chat.click(".vm-tbtn[data-kind=close]").catch(() => {});
  });
});
