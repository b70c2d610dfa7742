// Queued sends that must not be lost, in the real app against the development service, driven as a
// user does: the list's row opens a conversation, the window's close button closes it. Lines left
// queued longer than five minutes stay failed with their retry through closing, reopening and a
// restart; a window opened without the buddy list's take-over sends what its peer's queue file held
// before its own line; a send answered 503 is tried again with a growing wait and no sign-in per try.
// Lines a window left queued (the service holding their sends) show pending in the window reopened
// for that peer, however it is opened, and go out once each; a send refused 503 a few times while the
// app stays online goes out by itself, with nothing else from the user.
// The five minutes pass on disk: the records of the queue files and the document are aged as if left that long ago.
// With the app's clock ten minutes behind the service's, lines queued after a messenger sign-out and
// sign-in still all arrive; with its clock set ten minutes forward while lines wait under 503, they
// stay sending, also once their window closed, and all arrive.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chatPage, closeWindow as closeChat, openFromRow as openRow, sendLines, windowLabels } from "./chatwindow.mjs";
import { startDevService } from "./devservice.mjs";
import { filesBelow, invoke, launchWithService, makeHome, signInToMessenger, stopAppAndService, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const tooLong = "Not sent: you were offline too long.";

/**
 * The text lines of a conversation page that begin with `prefix`, as "text|sending", "text|failed" or
 * "text|sent", with a failed line's note.
 */
function lines(chat, prefix = "") {
  return chat.evaluate(
    (prefix) =>
      [...document.querySelectorAll(".vm-line[data-kind=text]")]
        .map((line) => {
          const text = line.querySelector(".vm-msg")?.textContent.trim() ?? "";
          const note = line.querySelector(".vm-note")?.textContent.trim();
          return `${text}|${line.dataset.pending ?? "sent"}${note ? `|${note}` : ""}`;
        })
        .filter((line) => line.startsWith(prefix)),
    prefix,
  );
}

/** The storage key of the app's sealed files, from the test's keyring while it runs. */
function storageKey(home, origin) {
  const lookup = spawnSync("secret-tool", ["lookup", "service", "net.vorn.messenger.cache", "account", `${origin}/`], {
    env: { ...process.env, HOME: home.root },
    encoding: "utf8",
  });
  const key = Buffer.from(lookup.stdout.trim(), "hex");
  assert.equal(key.length, 32, `the storage key from the keyring (${lookup.stderr})`);
  return key;
}

/**
 * Ages every queued record in the app's queue files and in its cached document by `ms`, as if they had
 * been queued that long ago: each file is opened with the storage key and sealed
 * again with `key` (a 12-byte nonce, the AES-256-GCM ciphertext, the 16-byte tag). Answers the texts of the records aged.
 */
function ageQueues(home, key, ms) {
  const aged = [];
  for (const file of filesBelow(home.dataHome, (name) => name === "messenger.bin" || /^outbox-[0-9a-f]{64}\.bin$/.test(name))) {
    const sealed = readFileSync(file);
    const decipher = createDecipheriv("aes-256-gcm", key, sealed.subarray(0, 12));
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    const text = Buffer.concat([decipher.update(sealed.subarray(12, sealed.length - 16)), decipher.final()]).toString("utf8");
    const stored = JSON.parse(text);
    const older = (records) =>
      records.map((record) => ({ ...record, firstAt: record.firstAt - ms, ...(typeof record.ageFrom === "number" ? { ageFrom: record.ageFrom - ms } : {}) }));
    const records = Array.isArray(stored) ? older(stored) : older(stored.outbox ?? []);
    aged.push(...records.map((record) => record.content?.body));
    const nonce = randomBytes(12);
    const cipher = createCipheriv("aes-256-gcm", key, nonce);
    const body = Buffer.concat([cipher.update(JSON.stringify(Array.isArray(stored) ? records : { ...stored, outbox: records }), "utf8"), cipher.final()]);
    writeFileSync(file, Buffer.concat([nonce, body, cipher.getAuthTag()]));
  }
  return aged;
}

/** libfaketime, preloaded into the app to set its clock alone. */
const faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

/** Makes the service answer the app's sends as the fault rule says. */
const faultSends = async (service, rule) =>
  assert.equal((await service.control("faults", { path: "/api/messenger/messages", method: "POST", ...rule })).status, 200);
const clearServiceFaults = async (service) => assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
/** The bodies beginning with `prefix` of what the service holds of the peer's conversation with ann. */
const storedFor = async (service, peer, prefix) =>
  (await service.control(`as/${peer}/history?with=ann&limit=50`)).body.messages.map((m) => m.body).filter((b) => b.startsWith(prefix));

describe("queued sends that must not be lost", () => {
  const home = makeHome();
  let service;
  let app;
  let page;

  const fault = (rule) => faultSends(service, rule);
  const clearFaults = () => clearServiceFaults(service);
  const labels = () => windowLabels(page);
  const stored = (peer, prefix) => storedFor(service, peer, prefix);

  const openFromRow = (peer) => openRow(app, page, peer);
  const closeWindow = (chat, peer) => closeChat(page, chat, peer);


  /** Opens the peer's conversation the way other windows ask for it, by a message to the chats' channel. */
  const openByMessage = (peer) => page.evaluate((peer) => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "open", peer, focus: true } }), peer);

  const failed = (texts) => texts.map((t) => `${t}|failed|${tooLong} Try again`);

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

  it("keeps lines queued more than five minutes failed, with their retry, through closing, reopening and a restart", async () => {
    const texts = ["late 1", "late 2", "late 3"];
    await fault({ mode: "respond", status: 503, times: 0 });
    let chat = await openFromRow("bob");
    await sendLines(chat, texts);
    assert.deepEqual(await lines(chat, "late"), texts.map((t) => `${t}|sending`));
    // The buddy list takes the closed window's queue over; the app quits with it in its document.
    await closeWindow(chat, "bob");
    const key = storageKey(home, service.origin);
    await app.stop();
    assert.deepEqual(ageQueues(home, key, 330_000).sort(), texts);
    ({ app, buddyList: page } = await launchWithService(home, service));
    await clearFaults();

    chat = await openFromRow("bob");
    await waitFor("the three lines failed in the reopened window", async () => JSON.stringify(await lines(chat, "late")) === JSON.stringify(failed(texts)));
    await themeScreenshots(chat, join(artefacts, "queues-failed"));
    assert.deepEqual(await stored("bob", "late"), []);
    await closeWindow(chat, "bob");
    chat = await openFromRow("bob");
    await waitFor("the three lines failed once more", async () => JSON.stringify(await lines(chat, "late")) === JSON.stringify(failed(texts)));

    // A restart of the app.
    await app.stop();
    ({ app, buddyList: page } = await launchWithService(home, service));
    chat = await openFromRow("bob");
    await waitFor("the three lines failed after the restart", async () => JSON.stringify(await lines(chat, "late")) === JSON.stringify(failed(texts)));

    // Tried again: that one goes out once; the others stay failed through another closing.
    await chat.click(".vm-line[data-pending=failed] .vm-link-btn");
    await waitFor("the retried line sent", async () => (await lines(chat, "late")).includes("late 1|sent"));
    await closeWindow(chat, "bob");
    chat = await openFromRow("bob");
    await waitFor("the other two still failed", async () => {
      const shown = await lines(chat, "late");
      return shown.includes("late 1|sent") && failed(["late 2", "late 3"]).every((line) => shown.includes(line));
    });
    assert.deepEqual(await stored("bob", "late"), ["late 1"]);
    await closeWindow(chat, "bob");
  });

  it("shows a line that failed where it was written, above the peer's newer lines, restart after restart", async () => {
    const inOrder = async (chat) => (await lines(chat)).filter((line) => /^(written|newer) /.test(line));
    const expected = ["written first|failed|" + tooLong + " Try again", "newer 1|sent", "newer 2|sent"];
    await fault({ mode: "respond", status: 503, times: 0 });
    let chat = await openFromRow("bob");
    await sendLines(chat, ["written first"]);
    // The buddy list takes the closed window's queue over; the app quits with it in its document. The
    // lines the test before left failed are in the queue too.
    await closeWindow(chat, "bob");
    const key = storageKey(home, service.origin);
    await app.stop();
    // Whatever else it holds, the disk holds the line, however the quit met the take-over.
    assert.ok(ageQueues(home, key, 330_000).includes("written first"), "the line written first on disk after the quit");
    ({ app, buddyList: page } = await launchWithService(home, service));
    await clearFaults();
    chat = await openFromRow("bob");
    await waitFor("the line failed in the reopened window", async () => (await inOrder(chat)).includes(expected[0]));
    for (const body of ["newer 1", "newer 2"]) {
      const answer = await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body } });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
    }
    await waitFor("bob's newer lines below the failed one", async () => JSON.stringify(await inOrder(chat)) === JSON.stringify(expected));
    for (const run of ["a restart", "another restart"]) {
      await app.stop();
      ({ app, buddyList: page } = await launchWithService(home, service));
      chat = await openFromRow("bob");
      await waitFor(`the failed line still where it was written after ${run}`, async () => JSON.stringify(await inOrder(chat)) === JSON.stringify(expected));
    }
    await themeScreenshots(chat, join(artefacts, "queues-failed-in-place"));
    await closeWindow(chat, "bob");
  });

  it("a window created without the buddy list's take-over sends its peer's queue before its own line", async () => {
    const texts = ["held 1", "held 2", "held 3"];
    // The service takes the sends and never answers: they stay queued.
    await fault({ mode: "hang", times: 0 });
    try {
      let chat = await openFromRow("cat");
      await sendLines(chat, texts);
      await closeWindow(chat, "cat");
      const opened = await invoke(page, "plugin:webview|create_webview_window", {
        options: { label: "chat-cat", url: "chat.html?peer=cat", title: "cat - Instant Message", decorations: false, dragDropEnabled: false, focus: true, width: 460, height: 420 },
      });
      assert.equal(opened.ok, true, opened.error);
      chat = await chatPage(app, "cat");
      await waitFor("the three queued lines pending in the new window", async () => {
        const shown = await lines(chat, "held");
        return texts.every((t) => shown.includes(`${t}|sending`));
      });
      await sendLines(chat, ["held 4"]);
      await clearFaults();
      await waitFor("the four lines sent", async () => {
        const shown = await lines(chat, "held");
        return [...texts, "held 4"].every((t) => shown.includes(`${t}|sent`));
      }, { timeout: 60000 });
      assert.deepEqual(await stored("cat", "held"), [...texts, "held 4"]);
      await closeWindow(chat, "cat");
    } finally {
      await clearFaults();
    }
  });

  it("tries a send answered 503 again with a growing wait and no messenger sign-in per try, and sends it once", async () => {
    const chat = await openFromRow("bob");
    await fault({ mode: "respond", status: 503, times: 0 });
    const since = (await service.control("requests")).body.last;
    await sendLines(chat, ["just once"]);
    const began = Date.now();
    await new Promise((resolve) => setTimeout(resolve, 60_000));
    const count = async (path) => (await service.control(`requests?method=POST&path=${encodeURIComponent(path)}&since=${since}`)).body.requests.length;
    const sends = await count("/api/messenger/messages");
    const signIns = await count("/api/messenger/presence");
    console.log(`in ${Math.round((Date.now() - began) / 1000)} s answered 503: ${sends} POST /messages, ${signIns} POST /presence`);
    assert.ok(sends >= 5 && sends <= 8, `${sends} sends in a minute`);
    assert.equal(signIns, 0);
    assert.deepEqual(await lines(chat, "just once"), ["just once|sending"]);
    await clearFaults();
    await waitFor("the line to go out", async () => (await lines(chat, "just once")).includes("just once|sent"), { timeout: 40000 });
    assert.deepEqual(await stored("bob", "just once"), ["just once"]);
  });

  it("shows the lines a closed window left queued pending in the window reopened by message, then sends them once each", async () => {
    const texts = Array.from({ length: 10 }, (_, i) => `queued ${i + 1}`);
    // The service takes the sends and never answers: they stay queued while the app stays online.
    await fault({ mode: "hang", times: 0 });
    try {
      await openByMessage("bob");
      let chat = await chatPage(app, "bob");
      await sendLines(chat, texts);
      assert.deepEqual(await lines(chat, "queued"), texts.map((t) => `${t}|sending`));
      await invoke(page, "plugin:window|close", { label: "chat-bob" });
      await waitFor("Bob's conversation window to close", async () => !(await labels()).includes("chat-bob"));
      await openByMessage("bob");
      chat = await chatPage(app, "bob");
      await waitFor("the ten queued lines pending in the reopened window", async () => {
        const shown = await lines(chat, "queued");
        return texts.every((t) => shown.includes(`${t}|sending`));
      });
      await chat.screenshot({ path: join(artefacts, "outbox-reopened.png") });
      await clearFaults();
      await waitFor("the ten lines sent", async () => {
        const shown = await lines(chat, "queued");
        return texts.every((t) => shown.includes(`${t}|sent`));
      }, { timeout: 60000 });
    } finally {
      await clearFaults();
    }
    assert.deepEqual(await stored("bob", "queued"), texts);
    await invoke(page, "plugin:window|close", { label: "chat-bob" });
  });

  it("sends a line answered 503 three times while online by itself, with nothing else sent", async () => {
    await openByMessage("cat");
    const chat = await chatPage(app, "cat");
    await fault({ mode: "respond", status: 503, times: 3 });
    await sendLines(chat, ["only this one"]);
    await waitFor("the refused line to go out by itself", async () => (await lines(chat, "only this one")).includes("only this one|sent"), { timeout: 30000 });
    assert.deepEqual(await stored("cat", "only this one"), ["only this one"]);
    await chat.screenshot({ path: join(artefacts, "outbox-503-sent.png") });
  });
});

// The computer's clock set for the app alone, with libfaketime preloaded into it and every process it
// starts (the web engine's among them), from a file of the test's that it reads again every second; the
// service keeps the true time. What is kept of a queue is decided by the messenger session it was queued
// in, never by one clock against the other. Then the clock is set ten minutes forward while lines wait
// under 503: they count the five minutes in elapsed time, also once their window closed and the buddy
// list took them over.
describe("queued sends with the computer's clock ten minutes behind the service's, then set forward", () => {
  const home = makeHome();
  const skewMs = -600_000;
  const offsetFile = join(home.root, "faketime-offset");
  let service;
  let app;
  let page;

  const fault = (rule) => faultSends(service, rule);
  const clearFaults = () => clearServiceFaults(service);
  const stored = (peer, prefix) => storedFor(service, peer, prefix);
  const offBy = async (target) => (await target.evaluate(() => Date.now())) - Date.now();
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    assert.ok(existsSync(faketime), `${faketime} (Debian's package faketime, in scripts/install-deps)`);
    writeFileSync(offsetFile, "-10m\n");
    service = await startDevService();
    ({ app, buddyList: page } = await launchWithService(home, service, {
      LD_PRELOAD: faketime,
      FAKETIME_TIMESTAMP_FILE: offsetFile,
      FAKETIME_CACHE_DURATION: "1",
      // A clock set moves the time of day only; the time since start goes on as it went.
      FAKETIME_DONT_FAKE_MONOTONIC: "1",
    }));
    await signInToMessenger(page);
  });

  after(async () => {
    await stopAppAndService(app, service);
    home.remove();
  });

  it("after a messenger sign-out and sign-in, three lines queued under 503 in a window then closed all arrive", async () => {
    // The pages run on the set-back clock: the buddy list's and a conversation window's.
    assert.ok(Math.abs((await offBy(page)) - skewMs) < 60_000, `the buddy list's clock is ten minutes behind (${await offBy(page)} ms)`);

    // Signed out of the messenger (at the service, as another device does) and in again here.
    assert.equal((await service.control("as/ann/presence", { action: "signout" })).status, 204);
    await page.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    await page.click("::-p-text(Sign In)");
    await page.waitForSelector(".vm-list .vm-row", { timeout: 30000 });

    const texts = ["skewed 1", "skewed 2", "skewed 3"];
    await fault({ mode: "respond", status: 503, times: 0 });
    try {
      const chat = await openRow(app, page, "bob");
      assert.ok(Math.abs((await offBy(chat)) - skewMs) < 60_000, "the conversation window's clock is ten minutes behind");
      await sendLines(chat, texts);
      assert.deepEqual(await lines(chat, "skewed"), texts.map((t) => `${t}|sending`));
      await closeChat(page, chat, "bob");
      assert.deepEqual(await stored("bob", "skewed"), []);
    } finally {
      await clearFaults();
    }
    await waitFor("the three lines at the service", async () => (await stored("bob", "skewed")).length === 3, { timeout: 45000, interval: 500 });
    assert.deepEqual(await stored("bob", "skewed"), texts);
  });

  it("with the clock set ten minutes forward, three lines queued under 503 stay sending, in their window and once it closed, and all arrive once the service takes them", async () => {
    const texts = ["jumped 1", "jumped 2", "jumped 3"];
    const sending = texts.map((t) => `${t}|sending`);
    await fault({ mode: "respond", status: 503, times: 0 });
    let chat = await openRow(app, page, "bob");
    await sendLines(chat, texts);
    assert.deepEqual(await lines(chat, "jumped"), sending);

    // From ten minutes behind to the true time: ten minutes forward.
    writeFileSync(offsetFile, "+0\n");
    for (const [name, target] of [["the buddy list", page], ["the conversation window", chat]]) {
      await waitFor(`${name}'s clock set ten minutes forward`, async () => Math.abs(await offBy(target)) < 60_000, { timeout: 15000, interval: 250 });
    }
    // Long enough for the window's next tries and its look at the clock.
    await pause(10_000);
    assert.deepEqual(await lines(chat, "jumped"), sending, "the lines in their window 10 s after the jump");

    // Closed: the buddy list takes the queue over; the window opened again shows what it holds.
    await closeChat(page, chat, "bob");
    chat = await openRow(app, page, "bob");
    await waitFor("the three lines pending in the reopened window", async () => JSON.stringify(await lines(chat, "jumped")) === JSON.stringify(sending));
    await pause(10_000);
    assert.deepEqual(await lines(chat, "jumped"), sending, "the lines 10 s after the window opened again");
    await themeScreenshots(chat, join(artefacts, "queues-clock-forward"));
    assert.deepEqual(await stored("bob", "jumped"), []);

    await clearFaults();
    await waitFor("the three lines at the service", async () => (await stored("bob", "jumped")).length === 3, { timeout: 45000, interval: 500 });
    assert.deepEqual(await stored("bob", "jumped"), texts);
    await waitFor("the three lines sent in the window", async () => JSON.stringify(await lines(chat, "jumped")) === JSON.stringify(texts.map((t) => `${t}|sent`)), { timeout: 20000 });
    await closeChat(page, chat, "bob");
  });
});

