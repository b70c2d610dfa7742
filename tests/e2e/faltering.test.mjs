// Lines read, missed and typed while the connection falters, in the real app against the development
// service with its scripted peer bob, under a window manager. Bob's answers in the conversation window the
// user reads (focused, at its bottom) never count on his row in the buddy list or on the launcher badge,
// nor do lines he sends faster than a read mark waits, nor a line read just before the window closes, and
// the service hears each read while the lines still come. A line bob sent while the event stream was
// stalled shows once the stream is back, also when the user sent one meanwhile. Lines typed while the
// client reconnects wait one by one, and go out as separate messages once it is back.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chatPage, sendLines } from "./chatwindow.mjs";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, run, signInToMessenger, startWindowManager, stopAppAndService, themeScreenshots, waitFor, watchBadge } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

/** The bodies of the conversation log's text lines, as "body|sending" or "body|sent". */
function logLines(chat) {
  return chat.evaluate(() =>
    [...document.querySelectorAll(".vm-log .vm-line[data-kind=text]")].map(
      (line) => `${line.querySelector(".vm-msg")?.textContent.trim() ?? ""}|${line.dataset.pending ?? "sent"}`,
    ),
  );
}

describe("lines read, missed and typed while the connection falters", () => {
  const home = makeHome();
  let windowManager;
  let badge;
  let service;
  let app;
  let page;
  let chat;

  const labels = async () => (await invoke(page, "plugin:window|get_all_windows")).value;
  /** What the service holds of Ann's conversation with bob: its unread count and read mark. */
  const annWithBob = async () => (await service.control("as/ann/state")).body.conversations.find((c) => c.peer === "bob");
  const fromBob = (body) => service.control("as/bob/messages", { to: "ann", content: { kind: "text", body } });
  /** Every count bob's row showed since `watchRow`, and every badge count since then. */
  let rowCounts = async () => [];
  let badgeFrom = 0;

  async function watchRow() {
    badgeFrom = badge.counts().length;
    await page.evaluate(() => {
      window.__bobCounts = [];
      const look = () => {
        const count = document.querySelector("#vm-row-bob .vm-row-unread");
        if (count) window.__bobCounts.push(count.textContent);
      };
      window.__bobWatch?.disconnect();
      window.__bobWatch = new MutationObserver(look);
      window.__bobWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    rowCounts = () => page.evaluate(() => window.__bobCounts);
  }

  /** Opens bob's conversation from his row and waits until its window has the keyboard, at its bottom. */
  async function openBob() {
    await page.click("#vm-row-bob");
    chat = await chatPage(app, "bob");
    await waitFor("bob's window to have the keyboard", () => chat.evaluate(() => document.hasFocus() && document.visibilityState === "visible"));
  }

  async function closeBob() {
    // The click closes the page it went to, which may end the click's own answer.
    await chat.click(".vm-tbtn[data-kind=close]").catch((error) => {
      if (!/Target closed|Session closed/.test(error.message)) throw error;
    });
    await waitFor("bob's conversation window to close", async () => !(await labels()).includes("chat-bob"));
  }

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    windowManager = await startWindowManager();
    badge = watchBadge();
    service = await startDevService({ args: ["--peer", "bob"] });
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
    // Cat's seeded unread line is the one count on the badge.
    await waitFor(`the badge to count Cat's line (${badge.counts()})`, () => badge.counts().at(-1) === 1);
  });

  after(async () => {
    await stopAppAndService(app, service);
    await badge?.stop();
    await windowManager?.stop();
    home.remove();
  });

  it("never counts bob's answers in the window the user reads, on his row or the badge", async () => {
    await openBob();
    await watchRow();
    const texts = ["one", "two", "three", "four", "five", "six"];
    await sendLines(chat, texts);
    await waitFor("bob's six answers in the window", async () => {
      const shown = await logLines(chat);
      return texts.every((t) => shown.includes(`You said: ${t}|sent`));
    }, { timeout: 40000 });
    await waitFor("the service to hear the last answer read", async () => (await annWithBob())?.unread === 0);
    await themeScreenshots(page, join(artefacts, "faltering-list-reading"));
    await themeScreenshots(chat, join(artefacts, "faltering-chat-reading"));
    assert.deepEqual(await rowCounts(), [], "bob's row showed a count");
    assert.deepEqual(badge.counts().slice(badgeFrom).filter((count) => count !== 1), [], `badge counts ${badge.counts()}`);
  });

  it("lets no count through for lines faster than a read mark waits, and the service hears the reads while they come", async () => {
    const before = (await annWithBob()).lastReadSeq;
    const seqs = [];
    for (let i = 1; i <= 12; i++) {
      seqs.push((await fromBob(`quick ${i}`)).body.message.seq);
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    // Three seconds of lines 250 ms apart: reads reached the service while they came, not only after.
    const whileComing = (await annWithBob()).lastReadSeq;
    assert.ok(whileComing >= seqs[3], `read mark ${whileComing} (it was ${before}) while the lines came: ${seqs}`);
    await waitFor("every quick line read at the service", async () => (await annWithBob()).lastReadSeq === seqs.at(-1));
    await waitFor("the twelve lines in the window", async () => (await logLines(chat)).includes("quick 12|sent"));
    assert.deepEqual(await rowCounts(), [], "bob's row showed a count");
    assert.deepEqual(badge.counts().slice(badgeFrom).filter((count) => count !== 1), [], `badge counts ${badge.counts()}`);
  });

  it("tells the service of a line read just before the window closes, and leaves no count on the row", async () => {
    const { seq } = (await fromBob("read, then closed")).body.message;
    await waitFor("the line in the window", async () => (await logLines(chat)).includes("read, then closed|sent"), { interval: 10 });
    await closeBob();
    await waitFor("the service to hear the line read", async () => (await annWithBob()).lastReadSeq === seq, { timeout: 10000 });
    assert.equal((await annWithBob()).unread, 0);
    // Past the buddy list's check of what the window said it read.
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.deepEqual(await rowCounts(), [], "bob's row showed a count");
    assert.equal(await page.$("#vm-row-bob .vm-row-unread"), null);
  });

  it("shows a line bob sent while the stream was stalled once it is back, though the user sent one meanwhile", async () => {
    await openBob();
    assert.equal((await service.control("streams/stall", { user: "ann" })).status, 200);
    await fromBob("sent while stalled");
    await sendLines(chat, ["mine, after it"]);
    await waitFor("the user's line sent", async () => (await logLines(chat)).includes("mine, after it|sent"));
    const dropped = (await service.control("streams")).body.streams.map((s) => s.id);
    assert.equal((await service.control("streams/drop", { user: "ann" })).status, 200);
    await waitFor("Ann's stream to come back", async () => (await service.control("streams")).body.streams.some((s) => s.user === "ann" && !dropped.includes(s.id)));
    await waitFor("bob's line from the stall in the window", async () => (await logLines(chat)).includes("sent while stalled|sent"), { timeout: 20000 });
    const shown = await logLines(chat);
    assert.ok(shown.indexOf("sent while stalled|sent") < shown.indexOf("mine, after it|sent"), JSON.stringify(shown));
  });

  it("keeps lines typed while the client reconnects apart, each waiting, and sends them one by one once it is back", async () => {
    assert.equal((await service.control("faults", { path: "/api/messenger/presence", method: "POST", mode: "respond", status: 503, times: 0 })).status, 200);
    const texts = Array.from({ length: 11 }, (_, i) => `K-0${10 + i}`);
    try {
      assert.equal((await service.control("streams/drop", { user: "ann" })).status, 200);
      await waitFor("the window to say it reconnects", () => chat.evaluate(() => document.querySelector(".vm-status-bar")?.textContent.includes("Reconnecting…")));
      await sendLines(chat, texts);
      assert.deepEqual((await logLines(chat)).filter((l) => l.startsWith("K-0")), texts.map((t) => `${t}|sending`));
      await themeScreenshots(chat, join(artefacts, "faltering-chat-reconnecting"));
    } finally {
      assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
    }
    // The stream comes back once more, so nothing waits out a long back-off.
    assert.equal((await service.control("streams/drop", { user: "ann" })).status, 200);
    await waitFor("the eleven lines sent", async () => (await logLines(chat)).filter((l) => l.startsWith("K-0") && l.endsWith("|sent")).length === texts.length, { timeout: 60000 });
    const stored = (await service.control("as/bob/history?with=ann&limit=50")).body.messages.map((m) => m.body).filter((b) => b.startsWith("K-0"));
    assert.deepEqual(stored, texts);
    await closeBob();
  });

  it("opens bob's window without the focus for a line that comes while the user is elsewhere, and leaves it unread until the user turns to it", async () => {
    // Bob's answers to the lines before are in and read, and his window is closed.
    const answered = async () => (await service.control("as/bob/history?with=ann&limit=50")).body.messages.some((m) => m.body === "You said: K-020");
    await waitFor("bob's answer to the last line before", answered, { timeout: 60000, interval: 500 });
    await openBob();
    await waitFor("bob's answers read at the service", async () => (await annWithBob()).unread === 0, { timeout: 10000 });
    await closeBob();
    // The user is in the buddy list.
    await page.click(".vm-search input");
    await waitFor("the buddy list to have the keyboard", () => page.evaluate(() => document.hasFocus()));
    await watchRow();
    const { seq } = (await fromBob("while you were elsewhere")).body.message;
    chat = await chatPage(app, "bob");
    await waitFor("the line in bob's new window", async () => (await logLines(chat)).includes("while you were elsewhere|sent"));
    await waitFor(`bob's row and the badge to count the line (${badge.counts()})`, async () => (await rowCounts()).at(-1) === "1" && badge.counts().at(-1) === 2);
    // Past a read mark's wait and the buddy list's check of what a window said it read.
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.equal(await chat.evaluate(() => document.hasFocus()), false, "bob's window took the focus");
    assert.equal(await page.$eval("#vm-row-bob .vm-row-unread", (u) => u.textContent), "1");
    assert.equal(badge.counts().at(-1), 2, `badge counts ${badge.counts()}`);
    assert.deepEqual(await annWithBob().then(({ unread, lastReadSeq }) => [unread, lastReadSeq < seq]), [1, true], "the service heard the line read");
    assert.ok(await chat.$(".vm-divider"), "no divider above the unread line");
    // The divider was drawn after the line came, and the log is still at its bottom: turning to the
    // window reads the line there.
    const below = await chat.$eval(".vm-log", (log) => log.scrollHeight - log.scrollTop - log.clientHeight);
    assert.ok(below < 24, `bob's log is ${below} px above its bottom`);
    await themeScreenshots(page, join(artefacts, "faltering-list-unfocused"));
    await themeScreenshots(chat, join(artefacts, "faltering-chat-unfocused"));

    // The user turns to bob's window: the line is read there, on the row, the badge and the service.
    await chat.click(".vm-log");
    await waitFor("the service to hear the line read", async () => (await annWithBob()).lastReadSeq === seq, { timeout: 10000 });
    await waitFor("bob's count to go", async () => (await page.$("#vm-row-bob .vm-row-unread")) === null);
    await waitFor(`the badge to count Cat's line alone (${badge.counts()})`, () => badge.counts().at(-1) === 1);
    await closeBob();
  });

  it("sends the lines queued in a window closed with Close Window or by the window manager, with no window open", async () => {
    const stored = async () => (await service.control("as/bob/history?with=ann&limit=50")).body.messages.map((m) => m.body).filter((b) => b.startsWith("gone "));
    const sendFault = { path: "/api/messenger/messages", method: "POST", mode: "respond", status: 503, times: 0 };
    assert.equal((await service.control("faults", sendFault)).status, 200);
    // Bob keeps his answers until the end: one would open his window, and that takes the queues over too.
    assert.equal((await service.control("peer", { hold: true })).status, 200);
    try {
      for (const [how, keys] of [["ctrl-w", "ctrl+w"], ["wm", "alt+F4"]]) {
        await openBob();
        const texts = [1, 2].map((n) => `gone ${how} ${n}`);
        await sendLines(chat, texts);
        assert.deepEqual((await logLines(chat)).filter((l) => l.startsWith(`gone ${how}`)), texts.map((t) => `${t}|sending`));
        // The keys go to the focused window as the user's would: the menu's shortcut, the window manager's close.
        await run("xdotool", ["key", "--clearmodifiers", keys]);
        await waitFor(`bob's window to close (${how})`, async () => !(await labels()).includes("chat-bob"));
      }
      assert.deepEqual(await stored(), []);
    } finally {
      assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
    }
    // Nobody opens bob's window again: the buddy list sends what the closed windows left.
    await waitFor("the four lines at the service", async () => (await stored()).length === 4, { timeout: 45000, interval: 500 });
    assert.deepEqual(await stored(), ["gone ctrl-w 1", "gone ctrl-w 2", "gone wm 1", "gone wm 2"]);
    assert.deepEqual(await labels(), ["buddy-list"]);
    assert.equal((await service.control("peer", { hold: false })).status, 200);
  });
});
