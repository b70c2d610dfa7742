// A conversation window of the real app against the development service's scripted peer: sending a
// styled line with an emoticon, the peer's typing and reply, its BUZZ shaking the window, older pages,
// pictures through preparation, and screenshots of a busy conversation in both themes.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { devCaFile, startDevService } from "./devservice.mjs";
import { invoke, launchApp, makeHome, waitFor, xWindow } from "./harness.mjs";

const browser = fileURLToPath(new URL("./browser.mjs", import.meta.url));
const artefacts = process.env.VORN_ARTEFACTS;

/** The texts of the conversation log's lines, in order. */
function logLines(page) {
  return page.evaluate(() => [...document.querySelectorAll(".vm-log .vm-line")].map((line) => line.textContent));
}

describe("a conversation window", () => {
  const home = makeHome();
  let service;
  let app;
  let buddyList;
  let chat;

  before(async () => {
    service = await startDevService(["--peer", "bob"]);
    const keyring = spawnSync("sh", ["-c", "printf pw | gnome-keyring-daemon --unlock --components=secrets"], {
      env: { ...process.env, HOME: home.root },
      encoding: "utf8",
    });
    assert.equal(keyring.status, 0, keyring.stderr);
    app = await launchApp(home, { VORN_DEV_SERVICE_ORIGIN: service.origin, BROWSER: browser, VORN_DEV_CA: devCaFile });
    buddyList = await app.page("/index.html");
    await buddyList.waitForFunction(() => window.__vorn !== undefined);
    assert.equal((await invoke(buddyList, "sign_in")).ok, true);
    // The user is signed in to the messenger, as the buddy list's sign-in would leave them.
    assert.equal((await service.control("as/ann/presence", { action: "signin" })).status, 200);
    // Older history to page through: more lines than the first page holds.
    for (let i = 1; i <= 30; i++) await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: `older line ${i}` } });
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-bob", url: "chat.html?peer=bob", title: "bob", decorations: false, width: 460, height: 420 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    chat = await app.page("/chat.html");
    await chat.waitForSelector("textarea[aria-label='Message to bob'], textarea[aria-label^='Message to']", { timeout: 20000 });
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    service?.stop();
    home.remove();
  });

  it("sends a styled line with an emoticon; the peer types, then answers", async () => {
    await chat.evaluate(() => {
      window.__statuses = [];
      const bar = document.querySelector(".vm-status-bar");
      new MutationObserver(() => window.__statuses.push(bar.textContent)).observe(bar, { childList: true, subtree: true, characterData: true });
    });
    await chat.click("button[aria-label='Text formatting']");
    await chat.click("button[aria-label='Bold']");
    await chat.focus("textarea.vm-textarea");
    await chat.keyboard.type("hello there :-)");
    await chat.keyboard.press("Enter");
    const lines = await waitFor("the peer's answer", async () => {
      const texts = await logLines(chat);
      return texts.some((t) => t.includes("You said: hello there :-)")) ? texts : null;
    });
    const statuses = await chat.evaluate(() => window.__statuses);
    assert.ok(statuses.some((s) => s.includes("is typing…")), `typing was shown first: ${statuses.join(" | ")}`);
    assert.ok(lines.some((t) => t.includes("hello there")));
    const sent = await chat.evaluate(() => {
      const mine = [...document.querySelectorAll(".vm-line[data-self='true'] .vm-msg")].at(-1);
      return { weight: getComputedStyle(mine).fontWeight, emoticon: mine.querySelector(".vm-emo")?.getAttribute("aria-label") };
    });
    assert.deepEqual(sent, { weight: "700", emoticon: "happy" });
    const history = await service.control("as/bob/history?with=ann&limit=5");
    assert.ok(JSON.stringify(history.body).includes("hello there :-)"), "the peer received the line");
  });

  it("shakes the window on the peer's BUZZ and puts it back exactly", async () => {
    const title = await chat.title();
    const before = await xWindow(title);
    await chat.focus("textarea.vm-textarea");
    await chat.keyboard.down("Control");
    await chat.keyboard.press("g");
    await chat.keyboard.up("Control");
    // The peer BUZZes back about 1.5 s later; the window moves while it shakes.
    const moved = await waitFor("the window to move", async () => {
      const now = await xWindow(title);
      return now.x !== before.x || now.y !== before.y ? now : null;
    }, { interval: 10, timeout: 10000 });
    assert.notDeepEqual([moved.x, moved.y], [before.x, before.y]);
    await waitFor("the window to come back", async () => {
      const now = await xWindow(title);
      return now.x === before.x && now.y === before.y;
    }, { timeout: 5000 });
    await waitFor("the peer's BUZZ line", async () => (await logLines(chat)).filter((t) => t.includes("BUZZ!!!")).length >= 2);
  });

  it("loads older history when the log is scrolled to the top", async () => {
    const count = async () => (await logLines(chat)).length;
    const first = await count();
    await chat.evaluate(() => {
      const log = document.querySelector(".vm-log");
      log.scrollTop = 0;
      log.dispatchEvent(new Event("scroll"));
    });
    await waitFor("older lines", async () => (await count()) > first);
    assert.ok((await logLines(chat)).some((t) => t.includes("older line 1")));
  });

  it("prepares a transparent PNG and a large JPEG and sends them", async () => {
    const kinds = await chat.evaluate(async () => {
      const canvas = document.createElement("canvas");
      const shapes = { png: [300, 200], jpeg: [4000, 3000] };
      const made = [];
      for (const [type, [w, h]] of Object.entries(shapes)) {
        canvas.width = w;
        canvas.height = h;
        const ctx = canvas.getContext("2d");
        ctx.clearRect(0, 0, w, h);
        ctx.fillStyle = "#3b8cff";
        ctx.fillRect(w / 4, h / 4, w / 2, h / 2);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, `image/${type}`, 0.95));
        made.push(new File([blob], `p.${type}`, { type: blob.type }));
      }
      const webp = await new Promise((resolve) => canvas.toBlob(resolve, "image/webp", 0.8));
      return { files: made.length, webp: webp?.type ?? null };
    });
    assert.equal(kinds.files, 2);
    for (const [name, w, h, type] of [["p.png", 300, 200, "image/png"], ["p.jpeg", 4000, 3000, "image/jpeg"]]) {
      const input = await chat.$("input[type=file]");
      await chat.evaluate(async (name, w, h, type) => {
        const canvas = document.createElement("canvas");
        canvas.width = w;
        canvas.height = h;
        const ctx = canvas.getContext("2d");
        ctx.fillStyle = "#ff5a36";
        ctx.beginPath();
        ctx.arc(w / 2, h / 2, Math.min(w, h) / 3, 0, Math.PI * 2);
        ctx.fill();
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, 0.95));
        const file = new File([blob], name, { type });
        const transfer = new DataTransfer();
        transfer.items.add(file);
        const input = document.querySelector("input[type=file]");
        input.files = transfer.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
      }, name, w, h, type);
      assert.ok(input);
      await chat.waitForSelector(".vm-staging-thumb", { timeout: 20000 });
      const size = await chat.evaluate(() => document.querySelector(".vm-staging .vm-muted").textContent);
      const expected = w > 1600 ? "1600 × 1200" : `${w} × ${h}`;
      assert.ok(size.startsWith(expected), size);
      await chat.click("button.vm-send");
      await waitFor(`the ${name} picture to arrive`, async () =>
        chat.evaluate(() => [...document.querySelectorAll(".vm-line[data-kind='image']")].some((l) => !l.hasAttribute("data-pending"))),
      );
    }
    await waitFor("the peer to like the picture", async () => (await logLines(chat)).some((t) => t.includes("Nice picture!")), { timeout: 10000 });
  });

  it("draws a busy conversation in the light and the dark theme", async () => {
    await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "שלום! מה שלומך? :D" } });
    await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: ":D (y) <3", style: { font: "comic", size: 12, color: "purple", bold: false, italic: false, underline: false } } });
    await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "see www.example.org and \\:D/ B-) :-* ;;)", style: { font: "georgia", size: 11, color: "teal", bold: false, italic: true, underline: false } } });
    await waitFor("the lines", async () => (await logLines(chat)).some((t) => t.includes("example.org")));
    await chat.evaluate(() => {
      const log = document.querySelector(".vm-log");
      log.scrollTop = log.scrollHeight;
    });
    if (!artefacts) return;
    mkdirSync(artefacts, { recursive: true });
    for (const theme of ["light", "dark"]) {
      await chat.evaluate((theme) => document.documentElement.setAttribute("data-theme", theme), theme);
      await new Promise((resolve) => setTimeout(resolve, 2500));
      await chat.screenshot({ path: `${artefacts}/conversation-${theme}.png` });
    }
  });
});
