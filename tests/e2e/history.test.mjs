// A conversation of 2,000 lines in the real app: its window opens on the newest page and the reader
// scrolls it to the first line, a page of older lines at a time; each page goes before the lines on
// screen without moving them, and at the top the conversation's first line shows.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, signInToMessenger, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS;
const count = 2000;

/** In the page: scrolls the log to its top, then waits until older lines are in and the view has put them before the old first line. */
async function olderPage() {
  const log = document.querySelector(".vm-log");
  const lines = () => log.querySelectorAll(".vm-line");
  const before = lines().length;
  const first = lines()[0];
  // Lines slide 3 px into place as they come: the place is where the line rests.
  const entering = log.getAnimations({ subtree: true }).filter((animation) => animation.animationName === "vm-line-in");
  await Promise.all(entering.map((animation) => animation.finished));
  log.scrollTop = 0;
  // Where the reader's line is on screen once the log shows the top.
  const place = first.getBoundingClientRect().top;
  return new Promise((resolve, reject) => {
    const deadline = setTimeout(() => reject(new Error(`no older lines in 20 s (${before} lines)`)), 20000);
    const check = () => {
      if (lines().length === before) return requestAnimationFrame(check);
      clearTimeout(deadline);
      // The older lines land above the reader already in place: none of them slides in.
      const sliding = log.getAnimations({ subtree: true }).filter((animation) => animation.animationName === "vm-line-in").length;
      // One frame more, for the sizes the engine reports after its layout.
      requestAnimationFrame(() =>
        resolve({
          added: lines().length - before,
          moved: first.getBoundingClientRect().top - place,
          scrollTop: log.scrollTop,
          more: log.querySelector(".vm-older") !== null,
          jump: document.querySelector(".vm-jump") !== null,
          sliding,
        }),
      );
    };
    check();
  });
}

describe("a long conversation", () => {
  const home = makeHome();
  let service;
  let app;
  let chat;

  before(async () => {
    service = await startDevService();
    const seeded = await service.control("history", { user: "ann", with: "bob", count });
    assert.equal(seeded.status, 200, JSON.stringify(seeded.body));
    let buddyList;
    ({ app, buddyList } = await launchWithService(home, service));
    await signInToMessenger(buddyList);
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-bob", url: "chat.html?peer=bob", title: "bob", width: 460, height: 420 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    chat = await app.page("/chat.html");
    await chat.waitForFunction(() => document.querySelectorAll(".vm-log .vm-line").length >= 20, { timeout: 30000 });
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    home.remove();
  });

  it("opens at its newest line and pages to its first, keeping the reader's place at every page", async () => {
    const newest = await chat.evaluate(() => {
      const log = document.querySelector(".vm-log");
      const last = [...log.querySelectorAll(".vm-line")].at(-1);
      return { text: last.textContent, bottom: log.scrollHeight - log.scrollTop - log.clientHeight };
    });
    assert.match(newest.text, new RegExp(`^bob: ${count} of ${count}: `));
    assert.ok(newest.bottom < 24, `the log opens at its bottom (${newest.bottom} px above it)`);

    const pages = [];
    for (let more = true; more;) {
      const page = await chat.evaluate(olderPage);
      pages.push(page);
      assert.ok(page.added > 0 && page.added <= 50, `a page of at most 50 lines (${page.added})`);
      assert.ok(Math.abs(page.moved) <= 1, `the reader's line stays in place (moved ${page.moved} px at page ${pages.length})`);
      assert.ok(page.scrollTop >= 40, `older lines go above the reader (${page.scrollTop} px)`);
      assert.equal(page.jump, false);
      assert.equal(page.sliding, 0, `the lines of page ${pages.length} come in place, without the entry motion`);
      more = page.more;
      if (pages.length > 60) assert.fail("the history does not end");
    }
    assert.equal(pages.length, Math.ceil((count + 3 - 20) / 50));

    const texts = await chat.$$eval(".vm-log .vm-line", (lines) => lines.map((line) => line.textContent));
    assert.equal(texts.length, count + 3);
    // The seed's own three lines come first (the last one's emoticon is a drawing), then the written ones in order.
    assert.deepEqual(texts.slice(0, 3).map((text) => text.trim()), ["ann: Hi Bob!", "bob: Hey Ann, how are you?", "ann: Fine, thanks"]);
    texts.slice(3).forEach((text, i) => assert.ok(text.includes(`${i + 1} of ${count}: `), `line ${i + 4}: ${text}`));

    // Wherever the reader goes in the log, its lines are drawn there (a page off screen is not drawn
    // until it comes near).
    for (let tenth = 1; tenth <= 10; tenth++) {
      const seen = await chat.evaluate(async (tenth) => {
        const log = document.querySelector(".vm-log");
        log.scrollTop = ((log.scrollHeight - log.clientHeight) * tenth) / 10;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const box = log.getBoundingClientRect();
        const shown = [...log.querySelectorAll(".vm-line")].filter((line) => {
          const at = line.getBoundingClientRect();
          return at.height > 0 && at.bottom > box.top && at.top < box.bottom;
        });
        const covered = shown.reduce((sum, line) => sum + Math.min(line.getBoundingClientRect().bottom, box.bottom) - Math.max(line.getBoundingClientRect().top, box.top), 0);
        return { lines: shown.length, covered: covered / box.height, text: shown[0]?.textContent ?? "" };
      }, tenth);
      assert.ok(seen.lines >= 5 && seen.covered > 0.8, `lines drawn at ${tenth}/10 of the log: ${JSON.stringify(seen)}`);
      if (tenth === 5 && artefacts) {
        mkdirSync(artefacts, { recursive: true });
        await themeScreenshots(chat, `${artefacts}/history-middle`);
      }
    }

    // At the top the first line shows.
    await chat.evaluate(() => (document.querySelector(".vm-log").scrollTop = 0));
    await waitFor("the first line on screen", () =>
      chat.evaluate(() => {
        const log = document.querySelector(".vm-log").getBoundingClientRect();
        const line = document.querySelector(".vm-log .vm-line").getBoundingClientRect();
        return line.top >= log.top && line.bottom <= log.bottom && line.height > 0;
      }),
    );
    if (artefacts) {
      mkdirSync(artefacts, { recursive: true });
      await themeScreenshots(chat, `${artefacts}/history-top`);
    }
  });

  it("plays the emoticons of older lines when the reader comes to them, not when their page comes in", async () => {
    // What an emoticon of the line at `at` (from the log's top) does now.
    const emoticonOf = (at) =>
      chat.evaluate((at) => {
        const line = document.querySelectorAll(".vm-log .vm-line")[at];
        const log = document.querySelector(".vm-log").getBoundingClientRect();
        const box = line.getBoundingClientRect();
        return {
          text: line.textContent,
          onScreen: box.bottom > log.top && box.top < log.bottom,
          shown: line.hasAttribute("data-shown"),
          moving: line.querySelector(".vm-emo").getAnimations({ subtree: true }).length,
        };
      }, at);
    // The seed's "Fine, thanks :)" at the top, where the reader is (its turns may be over by now).
    await waitFor("the emoticon at the top to have played", async () => {
      const top = await emoticonOf(2);
      return top.onScreen && top.shown;
    });
    // A line with an emoticon halfway up, which the reader went past while its page was coming in.
    const middle = 1001;
    const away = await emoticonOf(middle);
    assert.match(away.text, new RegExp(`^ann: 999 of ${count}: Ha, that's brilliant`));
    assert.deepEqual({ onScreen: away.onScreen, shown: away.shown, moving: away.moving }, { onScreen: false, shown: false, moving: 0 });
    await chat.evaluate((at) => document.querySelectorAll(".vm-log .vm-line")[at].scrollIntoView({ block: "center" }), middle);
    await waitFor("the emoticon halfway up to play once on screen", async () => {
      const there = await emoticonOf(middle);
      return there.onScreen && there.shown && there.moving > 0;
    });

    // A new line that comes while the reader is up the log plays its emoticon when the reader goes
    // down to it. (The lines the reader is up among stay when a new one comes.)
    await chat.evaluate(() => (document.querySelector(".vm-log").scrollTop = 0));
    const answer = await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "back to now :D" } });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const newest = await waitFor("the new line in the log, drawn", () =>
      chat.evaluate(() => {
        const at = [...document.querySelectorAll(".vm-log .vm-line")].findIndex((line) => line.textContent.includes("back to now"));
        return at < 0 ? false : new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(at + 1))));
      }),
    ) - 1;
    const below = await emoticonOf(newest);
    assert.deepEqual({ onScreen: below.onScreen, shown: below.shown, moving: below.moving }, { onScreen: false, shown: false, moving: 0 });
    await chat.evaluate(() => {
      const log = document.querySelector(".vm-log");
      log.scrollTop = log.scrollHeight;
    });
    await waitFor("the new line's emoticon to play once the reader is down there", async () => {
      const there = await emoticonOf(newest);
      return there.onScreen && there.shown && there.moving > 0;
    });
  });

  it("keeps the lines the reader is up among when a line comes, and after the oldest went, loads them again", async () => {
    const texts = () => chat.$$eval(".vm-log .vm-line", (lines) => lines.map((line) => line.textContent));
    const held = (await texts()).length;
    assert.ok(held > 2000, `the whole history is in the log (${held} lines)`);
    // The reader goes up to a line halfway, which stays where it is on screen while a line comes.
    const reading = 1200;
    const place = () =>
      chat.evaluate((at) => {
        const log = document.querySelector(".vm-log");
        const line = document.querySelectorAll(".vm-log .vm-line")[at];
        return { text: line.textContent, top: line.getBoundingClientRect().top - log.getBoundingClientRect().top, jump: document.querySelector(".vm-jump") !== null };
      }, reading);
    await chat.evaluate((at) => document.querySelectorAll(".vm-log .vm-line")[at].scrollIntoView({ block: "center" }), reading);
    await chat.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const before = await place();
    const answer = await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "while you read" } });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    await waitFor("the line from bob in the log", async () => (await texts()).at(-1)?.includes("while you read"));
    await chat.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const after = await place();
    const now = await texts();
    assert.equal(now.length, held + 1, "no line was let go while the reader is up the log");
    assert.equal(now[0].trim(), "ann: Hi Bob!");
    assert.equal(after.text, before.text);
    assert.ok(Math.abs(after.top - before.top) <= 1, `the line read stays in place (moved ${after.top - before.top} px)`);
    assert.equal(after.jump, true, "the New messages button shows");
    if (artefacts) await themeScreenshots(chat, `${artefacts}/history-kept`);

    // Down at the newest line, the next line lets the oldest go; the reader can load them again.
    await chat.click(".vm-jump");
    await waitFor("the log at its bottom", () =>
      chat.evaluate(() => {
        const log = document.querySelector(".vm-log");
        return log.scrollHeight - log.scrollTop - log.clientHeight < 24 && document.querySelector(".vm-jump") === null;
      }),
    );
    const next = await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "and one more" } });
    assert.equal(next.status, 200, JSON.stringify(next.body));
    await waitFor("the oldest lines let go", async () => (await texts()).length === 600);
    const cut = await texts();
    assert.match(cut.at(-1), /and one more/);
    assert.doesNotMatch(cut[0], /Hi Bob!/);
    const page = await chat.evaluate(olderPage);
    assert.equal(page.added, 50);
    assert.ok(Math.abs(page.moved) <= 1, `the reader's line stays in place (moved ${page.moved} px)`);
    assert.equal(page.more, true, "older lines still to load");
    if (artefacts) await themeScreenshots(chat, `${artefacts}/history-again`);
  });
});
