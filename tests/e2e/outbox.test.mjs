// Queued sends in the real app against the development service, while Ann is signed in: lines a
// conversation window queued and left unsent when it closed show as pending in the window reopened
// for that peer and go out once the service takes them, each stored once; a line answered 503 while
// the app stays online goes out by itself, without another message from the user.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chatPage, sendLines } from "./chatwindow.mjs";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, waitFor, signInToMessenger } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

/** The text lines of a conversation page as "text|sending", "text|failed" or "text|sent". */
function lines(chat) {
  return chat.evaluate(() =>
    [...document.querySelectorAll(".vm-line[data-kind=text]")].map((line) => `${line.textContent.replace(/^\S+:\s*/, "").trim()}|${line.dataset.pending ?? "sent"}`),
  );
}

describe("queued sends while Ann is signed in", () => {
  const home = makeHome();
  let service;
  let app;
  let page;

  const fault = async (rule) => assert.equal((await service.control("faults", { path: "/api/messenger/messages", method: "POST", ...rule })).status, 200);
  const clearFaults = async () => assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
  const open = (peer) => page.evaluate((peer) => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "open", peer, focus: true } }), peer);
  const labels = async () => (await invoke(page, "plugin:window|get_all_windows")).value;

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    service = await startDevService();
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await service?.control("faults", undefined, "DELETE").catch(() => {});
    await app?.stop();
    await service?.stop();
    home.remove();
  });

  it("keeps the lines a closed window left queued: the reopened window shows them pending, then they go out once each", async () => {
    const texts = Array.from({ length: 10 }, (_, i) => `queued ${i + 1}`);
    // The service takes the sends and never answers: they stay queued while the app stays online.
    await fault({ mode: "hang", times: 0 });
    try {
      await open("bob");
      let chat = await chatPage(app, "bob");
      await sendLines(chat, texts);
      assert.deepEqual((await lines(chat)).slice(-10), texts.map((t) => `${t}|sending`));
      await invoke(page, "plugin:window|close", { label: "chat-bob" });
      await waitFor("Bob's conversation window to close", async () => !(await labels()).includes("chat-bob"));
      await open("bob");
      chat = await chatPage(app, "bob");
      await waitFor("the ten queued lines pending in the reopened window", async () => {
        const shown = await lines(chat);
        return texts.every((t) => shown.includes(`${t}|sending`));
      });
      await chat.screenshot({ path: join(artefacts, "outbox-reopened.png") });
      await clearFaults();
      await waitFor("the ten lines sent", async () => {
        const shown = await lines(chat);
        return texts.every((t) => shown.includes(`${t}|sent`));
      }, { timeout: 60000 });
    } finally {
      await clearFaults();
    }
    const stored = (await service.control("as/bob/history?with=ann&limit=50")).body.messages.map((m) => m.body).filter((b) => b.startsWith("queued"));
    assert.deepEqual(stored, texts);
    await invoke(page, "plugin:window|close", { label: "chat-bob" });
  });

  it("sends a line answered 503 three times while online by itself, with nothing else sent", async () => {
    await open("cat");
    const chat = await chatPage(app, "cat");
    await fault({ mode: "respond", status: 503, times: 3 });
    await sendLines(chat, ["only this one"]);
    await waitFor("the refused line to go out by itself", async () => (await lines(chat)).includes("only this one|sent"), { timeout: 30000 });
    const stored = (await service.control("as/cat/history?with=ann&limit=50")).body.messages.map((m) => m.body);
    assert.deepEqual(stored.filter((b) => b === "only this one"), ["only this one"]);
    await chat.screenshot({ path: join(artefacts, "outbox-503-sent.png") });
  });
});
