// What the user typed outlives the window it was typed in and the session it was typed in, in the real
// app against the development service, driven as a user does (the list's rows open conversations, the
// windows' close buttons close them). A window closed with lines queued leaves them to the buddy list,
// which sends them as soon as the service takes messages again, with no window open; reopened, the
// window shows them sent, once each. A session that ends (revoked at the service, or refused by a 401
// to a send) leaves nothing on disk, and the sign-in screen says that it ended and shows the lines it
// left unsent, by peer, for the user to copy; so does the messenger's sign-in screen after a messenger
// sign-out done at the service. A picture that never finished uploading is chosen again, not retried,
// and only the picture chosen for it takes its place.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closeWindow as closeChat, lines, openFromRow as openRow, sendLines, windowLabels } from "./chatwindow.mjs";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, signInToMessenger, stopAppAndService, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

/** The names of the files below `folder` that hold the user's data: the document and the queue files. */
function storedFiles(folder) {
  const found = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...storedFiles(path));
    else if (name === "messenger.bin" || /^outbox-/.test(name)) found.push(name);
  }
  return found;
}

/** What the buddy list's sign-in screen says of an ended session: the note, and each peer's unsent lines. */
function endedScreen(page) {
  return page.evaluate(() => {
    const section = document.querySelector(".vm-session-ended");
    if (!section) return null;
    return {
      note: section.querySelector(".vm-session-note")?.textContent ?? "",
      peers: [...section.querySelectorAll(".vm-unsent-peer")].map((peer) => ({
        head: peer.querySelector(".vm-unsent-head b")?.textContent ?? "",
        lines: [...peer.querySelectorAll(".vm-unsent-lines li")].map((li) => li.textContent),
      })),
    };
  });
}

describe("lines that outlive their window and their session", () => {
  const home = makeHome();
  let service;
  let app;
  let page;

  const fault = async (rule) => assert.equal((await service.control("faults", { path: "/api/messenger/messages", method: "POST", ...rule })).status, 200);
  const clearFaults = async () => assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
  const labels = () => windowLabels(page);
  const stored = async (peer, prefix) =>
    (await service.control(`as/${peer}/history?with=ann&limit=50`)).body.messages.map((m) => m.body).filter((b) => b.startsWith(prefix));
  const host = () => service.origin.replace(/^https:\/\//, "");

  const openFromRow = (peer) => openRow(app, page, peer);
  const closeWindow = (chat, peer) => closeChat(page, chat, peer);

  /** The account sign-in screen once it shows the ended session with `count` unsent lines. */
  async function endedWith(count) {
    await waitFor("every conversation window to close", async () => !(await labels()).some((label) => label.startsWith("chat-")));
    return waitFor(`the sign-in screen with ${count} unsent lines`, async () => {
      const shown = await endedScreen(page);
      return shown && shown.peers.flatMap((p) => p.lines).length === count && (await page.$("[data-screen=account] .vm-signin-btn")) ? shown : null;
    });
  }

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    service = await startDevService();
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
  });

  after(async () => {
    await stopAppAndService(app, service);
    home.remove();
  });

  it("two windows closed with lines queued under 503: the buddy list sends all six once the service is back, with no window open; reopened, each shows once, sent", async () => {
    await fault({ mode: "respond", status: 503, times: 0 });
    try {
      for (const peer of ["bob", "cat"]) {
        const chat = await openFromRow(peer);
        const texts = [1, 2, 3].map((n) => `left ${peer} ${n}`);
        await sendLines(chat, texts);
        assert.deepEqual(await lines(chat, "left"), texts.map((t) => `${t}|sending`));
        await closeWindow(chat, peer);
      }
      assert.deepEqual(await stored("bob", "left"), []);
    } finally {
      await clearFaults();
    }
    await waitFor("the six lines at the service", async () => (await stored("bob", "left")).length === 3 && (await stored("cat", "left")).length === 3, { timeout: 45000, interval: 500 });
    assert.deepEqual(await labels(), ["buddy-list"]);
    assert.deepEqual(await stored("bob", "left"), ["left bob 1", "left bob 2", "left bob 3"]);
    assert.deepEqual(await stored("cat", "left"), ["left cat 1", "left cat 2", "left cat 3"]);
    const chat = await openFromRow("bob");
    await waitFor("the three lines sent in the reopened window", async () => JSON.stringify(await lines(chat, "left")) === JSON.stringify([1, 2, 3].map((n) => `left bob ${n}|sent`)));
    await closeWindow(chat, "bob");
  });

  it("a picture still uploading when its window closes shows failed in the reopened window, asking to be chosen again; the line behind it goes out, and the picture chosen again goes in its place", async () => {
    assert.equal((await service.control("faults", { path: "/api/messenger/pictures/*", method: "PUT", mode: "hang", times: 0 })).status, 200);
    try {
      let chat = await openFromRow("bob");
      await chat.evaluate(async () => {
        const canvas = document.createElement("canvas");
        canvas.width = 40;
        canvas.height = 30;
        const ctx = canvas.getContext("2d");
        ctx.fillStyle = "#ff5a36";
        ctx.fillRect(0, 0, 40, 30);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
        const transfer = new DataTransfer();
        transfer.items.add(new File([blob], "dot.png", { type: "image/png" }));
        const input = document.querySelector("input[type=file]");
        input.files = transfer.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await chat.waitForSelector(".vm-staging-thumb", { timeout: 20000 });
      await chat.focus("textarea.vm-textarea");
      await chat.keyboard.type("held picture");
      await chat.waitForFunction(() => document.querySelector("textarea.vm-textarea").value === "held picture", { timeout: 5000 });
      await chat.keyboard.press("Enter");
      await chat.waitForSelector(".vm-line[data-kind=image][data-pending=sending]", { timeout: 10000 });
      await sendLines(chat, ["behind the picture"]);
      await closeWindow(chat, "bob");
      await waitFor("the line behind the picture at the service", async () => (await stored("bob", "behind the picture")).length === 1, { timeout: 30000 });
      chat = await openFromRow("bob");
      const failedPicture = () =>
        chat.evaluate(() => {
          const line = [...document.querySelectorAll(".vm-line[data-kind=image]")].find((l) => l.querySelector(".vm-caption")?.textContent === "held picture");
          return line && { pending: line.dataset.pending, caption: line.querySelector(".vm-caption").textContent, note: line.querySelector(".vm-note")?.textContent };
        });
      assert.deepEqual(await waitFor("the picture failed in the reopened window", failedPicture), {
        pending: "failed",
        caption: "held picture",
        note: "Not sent: the picture had not finished uploading when its window closed. Choose it again…",
      });
      assert.deepEqual(await lines(chat, "behind"), ["behind the picture|sent"]);
      await themeScreenshots(chat, join(artefacts, "picture-not-sent"));
      await clearFaults();
      const picked = join(home.root, "again.png");
      writeFileSync(picked, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"));
      // The chooser asked for the failed picture is cancelled; a picture chosen from the toolbar after
      // that goes as a line of its own, and the failed line stays, still asking for its picture.
      const [cancelled] = await Promise.all([chat.waitForFileChooser({ timeout: 10000 }), chat.click("::-p-text(Choose it again…)")]);
      await cancelled.cancel();
      await chat.focus("textarea.vm-textarea");
      await chat.keyboard.down("Control");
      await chat.keyboard.press("a");
      await chat.keyboard.up("Control");
      await chat.keyboard.type("another picture");
      await chat.waitForFunction(() => document.querySelector("textarea.vm-textarea").value === "another picture", { timeout: 5000 });
      const [fromToolbar] = await Promise.all([chat.waitForFileChooser({ timeout: 10000 }), chat.click(".vm-iconbar [aria-label='Send a picture']")]);
      await fromToolbar.accept([picked]);
      await chat.waitForSelector(".vm-staging-thumb", { timeout: 20000 });
      await chat.focus("textarea.vm-textarea");
      await chat.keyboard.press("Enter");
      await waitFor("the other picture at the service", async () => (await stored("bob", "another picture")).length === 1, { timeout: 30000 });
      await waitFor("the other picture sent in the window", () =>
        chat.evaluate(() => [...document.querySelectorAll(".vm-line[data-kind=image]")].some((l) => l.querySelector(".vm-caption")?.textContent === "another picture" && !l.dataset.pending)),
      );
      assert.deepEqual(await failedPicture(), {
        pending: "failed",
        caption: "held picture",
        note: "Not sent: the picture had not finished uploading when its window closed. Choose it again…",
      });
      await themeScreenshots(chat, join(artefacts, "picture-not-sent-after-another"));
      // Chosen again, with its caption put back in the field, it goes out in the failed line's place.
      const [chooser] = await Promise.all([chat.waitForFileChooser({ timeout: 10000 }), chat.click("::-p-text(Choose it again…)")]);
      await chooser.accept([picked]);
      await chat.waitForSelector(".vm-staging-thumb", { timeout: 20000 });
      assert.equal(await chat.evaluate(() => document.querySelector("textarea.vm-textarea").value), "held picture");
      await chat.focus("textarea.vm-textarea");
      await chat.keyboard.press("Enter");
      await waitFor("the picture chosen again at the service", async () => (await stored("bob", "held picture")).length === 1, { timeout: 30000 });
      await waitFor("the picture sent in the window, the failed one gone", async () => JSON.stringify(await failedPicture()) === JSON.stringify({ pending: undefined, caption: "held picture" }));
      await closeWindow(chat, "bob");
    } finally {
      await clearFaults();
    }
  });

  it("a session revoked with lines queued in an open window and a closed one: nothing stays on disk, and the sign-in screen names the server and lists the lines not sent by peer", async () => {
    await fault({ mode: "respond", status: 503, times: 0 });
    try {
      const cat = await openFromRow("cat");
      await sendLines(cat, ["gone cat 1", "gone cat 2"]);
      await closeWindow(cat, "cat");
      const bob = await openFromRow("bob");
      await sendLines(bob, ["gone bob 1", "gone bob 2", "gone bob 3"]);
      assert.equal((await service.control("revoke", { user: "ann" })).status, 200);
      const shown = await endedWith(5);
      assert.deepEqual(shown, {
        note: `Your session at ${host()} ended.`,
        peers: [
          { head: "To cat", lines: ["gone cat 1", "gone cat 2"] },
          { head: "To bob", lines: ["gone bob 1", "gone bob 2", "gone bob 3"] },
        ],
      });
    } finally {
      await clearFaults();
    }
    assert.deepEqual(storedFiles(home.dataHome), []);
    // The lines are text the user can select, and each peer's copy button copies them.
    const selected = await page.evaluate(() => {
      const list = document.querySelector(".vm-unsent-lines");
      const range = document.createRange();
      range.selectNodeContents(list);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return { style: getComputedStyle(list.querySelector("li")).userSelect, text: getSelection().toString() };
    });
    assert.equal(selected.style, "text");
    assert.match(selected.text, /gone cat 1\s+gone cat 2/);
    await page.evaluate(() => getSelection().removeAllRanges());
    await page.click(".vm-unsent-copy");
    await waitFor("the copy to be done", () => page.evaluate(() => document.querySelector(".vm-unsent-copy").textContent === "Copied"));
    await themeScreenshots(page, join(artefacts, "session-ended"));
    assert.deepEqual(await stored("bob", "gone"), []);
    assert.deepEqual(await stored("cat", "gone"), []);
  });

  it("a single 401 to a send signs the app out: the sign-in screen shows that line and the others queued, nothing stays on disk, and the next sign-in lets them go", async () => {
    await signInToMessenger(page);
    assert.equal(await page.$(".vm-session-ended"), null);
    const chat = await openFromRow("bob");
    await fault({ mode: "respond", status: 503, times: 0 });
    const since = (await service.control("requests")).body.last;
    const tries = async () => (await service.control(`requests?method=POST&path=${encodeURIComponent("/api/messenger/messages")}&since=${since}`)).body.requests.length;
    await sendLines(chat, ["refused 1", "refused 2"]);
    assert.deepEqual(await lines(chat, "refused"), ["refused 1|sending", "refused 2|sending"]);
    // Right after a retry the next one is seconds away: the single 401 answers it.
    const before = await tries();
    await waitFor("a retry of the queued line", async () => (await tries()) > before, { timeout: 40000, interval: 50 });
    await clearFaults();
    await fault({ mode: "respond", status: 401, times: 1 });
    const shown = await endedWith(2);
    assert.deepEqual(shown, { note: `Your session at ${host()} ended.`, peers: [{ head: "To bob", lines: ["refused 1", "refused 2"] }] });
    assert.deepEqual(storedFiles(home.dataHome), []);
    await clearFaults();
    // The service still holds the messenger's session, so the messenger may come back without its screen.
    assert.equal((await invoke(page, "sign_in")).ok, true);
    await waitFor("the ended session's lines to be let go", async () => (await page.$("[data-screen=account]")) === null && (await page.$(".vm-session-ended")) === null);
  });
  it("a messenger sign-out done at the service with lines queued in a closed window and an open one: the messenger's sign-in screen lists them by peer with Copy; signed in again, none is sent", async () => {
    // The account is back from the test before; its messenger may have come back by itself.
    const shownNow = await waitFor("the list or the messenger's sign-in", async () => ((await page.$(".vm-list .vm-row")) ? "list" : (await page.$("[data-screen=messenger] .vm-signin-btn")) ? "signin" : null));
    if (shownNow === "signin") {
      await page.click("[data-screen=messenger] .vm-signin-btn");
      await page.waitForSelector(".vm-list .vm-row", { timeout: 30000 });
    }
    await fault({ mode: "respond", status: 503, times: 0 });
    try {
      const cat = await openFromRow("cat");
      await sendLines(cat, ["out cat 1", "out cat 2", "out cat 3"]);
      await closeWindow(cat, "cat");
      const bob = await openFromRow("bob");
      await sendLines(bob, ["out bob 1"]);
      // Signed out of the messenger at the service, as another device does.
      assert.equal((await service.control("as/ann/presence", { action: "signout" })).status, 204);
      await waitFor("every conversation window to close", async () => !(await labels()).some((label) => label.startsWith("chat-")));
      const shown = await waitFor("the messenger's sign-in screen with 4 unsent lines", async () => {
        const found = await endedScreen(page);
        return found && found.peers.flatMap((p) => p.lines).length === 4 && (await page.$("[data-screen=messenger] .vm-signin-btn")) ? found : null;
      });
      assert.deepEqual(shown, {
        note: "You were signed out of Messenger.",
        peers: [
          { head: "To cat", lines: ["out cat 1", "out cat 2", "out cat 3"] },
          { head: "To bob", lines: ["out bob 1"] },
        ],
      });
    } finally {
      await clearFaults();
    }
    await page.click(".vm-unsent-copy");
    await waitFor("the copy to be done", () => page.evaluate(() => document.querySelector(".vm-unsent-copy").textContent === "Copied"));
    await themeScreenshots(page, join(artefacts, "signed-out-unsent"));
    // Signed in again: the list of lines goes, and what the sign-out emptied is not sent.
    await page.click("[data-screen=messenger] .vm-signin-btn");
    await page.waitForSelector(".vm-list .vm-row", { timeout: 30000 });
    assert.equal(await page.$(".vm-session-ended"), null);
    const since = (await service.control("requests")).body.last;
    // Long enough for a queued send to go out after the sign-in (its first retry waits 2 s).
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const sends = (await service.control(`requests?method=POST&path=${encodeURIComponent("/api/messenger/messages")}&since=${since}`)).body.requests;
    assert.deepEqual(sends, []);
    assert.deepEqual(await stored("cat", "out"), []);
    assert.deepEqual(await stored("bob", "out"), []);
  });
});
