// A conversation window of the real app against the development service's scripted peer: sending a
// styled line with an emoticon, the peer's typing and reply, its BUZZ shaking the window (also while
// another program has the keyboard), older pages, pictures through preparation, and screenshots of a
// busy conversation in both themes. A window manager runs, as on the user's desktop.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, run, signInToMessenger, startWindowManager, waitFor, watchPlaces, xWindow } from "./harness.mjs";

const experimental = new URL("../../web/node_modules/rolldown/dist/experimental-index.mjs", import.meta.url).href;
const artefacts = process.env.VORN_ARTEFACTS;

/** The texts of the conversation log's lines, in order, each emoticon written as its code. */
function logLines(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".vm-log .vm-line")].map((line) => {
      const copy = line.cloneNode(true);
      for (const emo of copy.querySelectorAll(".vm-emo")) emo.replaceWith(emo.dataset.tip?.split("  ")[1] ?? "");
      return copy.textContent;
    }),
  );
}

/** Where each step of a shake puts a window that began at `start` ("x,y"), on a display of scale 1. */
function shakePlaces(start) {
  const [x, y] = start.split(",").map(Number);
  const steps = [[-10, 0], [10, -2], [-8, 2], [8, 0], [-6, -1], [6, 1], [-3, 0], [0, 0]];
  return [start, ...steps.map(([dx, dy]) => `${x + dx},${y + dy}`)];
}

/** Waits until the watched window has gone through one whole shake and answers what it went through. */
async function oneShake(watch) {
  const want = shakePlaces(watch.start);
  return waitFor("the window to go through the shake and come back", async () => {
    const seen = watch.places();
    return seen.length >= want.length && seen.at(-1) === watch.start ? seen : null;
  }, { timeout: 15000 });
}

/** Starts writing down, in each page, the length of every buffer of sound it plays. */
async function recordPlayedBuffers(pages) {
  for (const page of pages) {
    await page.evaluate(() => {
      window.__played = [];
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...args) {
        window.__played.push({ seconds: this.buffer?.duration ?? 0, channels: this.buffer?.numberOfChannels ?? 0 });
        return start.apply(this, args);
      };
    });
  }
  return async () => Promise.all(pages.map((page) => page.evaluate(() => window.__played)));
}

/** A notification server on the test's bus; `seen()` answers what it was asked to show, a line each. */
async function startNotificationServer() {
  const server = spawn(process.env.VORN_NOTIFICATION_SERVER, [], { stdio: ["ignore", "pipe", "inherit"] });
  let seen = "";
  server.stdout.on("data", (chunk) => (seen += chunk));
  const exited = new Promise((resolve) => server.on("exit", resolve));
  await waitFor("the notification server on the bus", async () => seen.startsWith("ready\n"), { timeout: 10000 });
  return {
    seen: () => seen.split("\n").slice(1).filter(Boolean),
    async stop() {
      if (server.exitCode === null && server.signalCode === null) server.kill("SIGTERM");
      await exited;
    },
  };
}

/** Another program's window, in front with the keyboard; `stop` ends that program. */
async function startOtherProgram() {
  const other = spawn("xev", ["-name", "another program"], { stdio: "ignore" });
  const exited = new Promise((resolve) => other.on("exit", resolve));
  const stop = async () => {
    if (other.exitCode === null && other.signalCode === null) other.kill("SIGTERM");
    await exited;
  };
  try {
    const id = await waitFor("the other program's window", async () =>
      (await run("xdotool", ["search", "--onlyvisible", "--name", "^another program$"])).stdout.trim().split("\n")[0],
    );
    await run("xdotool", ["windowactivate", "--sync", id]);
    await waitFor("the other program to have the keyboard", async () => (await activeWindow()) === id);
    return { id, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

async function activeWindow() {
  return (await run("xdotool", ["getactivewindow"])).stdout.trim();
}

describe("a conversation window", () => {
  const home = makeHome();
  let service;
  let app;
  let buddyList;
  let chat;
  let others = [];
  let windowManager;

  before(async () => {
    windowManager = await startWindowManager();
    service = await startDevService({ args: ["--peer", "bob", "--buzz-interval-ms", "0"] });
    // Older history to page through, written before the user signs in: more lines than the first page
    // holds, and none of them a live message that the windows would have kept already.
    for (let i = 1; i <= 30; i++) await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: `older line ${i}` } });
    // The test's own keyring, in the foreground and ended with the app: one the bus started for the app
    // instead would ask for a password nobody types, and the suite would hang here.
    ({ app, buddyList } = await launchWithService(home, service));
    // Through the buddy list's own Sign In, waiting for its list: a sign-in made at the service behind its
    // back is one it may never hear of (it asks once, at the account's sign-in), and a buddy list that
    // stays signed out shows none of the effects of the lines that come.
    await signInToMessenger(buddyList);
    const sounds = { sounds: { message: true, door: true, buzz: true } };
    assert.equal((await service.control("as/ann/profile", { prefs: sounds }, "PATCH")).status, 200);
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-bob", url: "chat.html?peer=bob", title: "bob", decorations: false, width: 460, height: 420 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    chat = await app.page("/chat.html");
    await chat.waitForSelector("textarea[aria-label='Message to bob'], textarea[aria-label^='Message to']", { timeout: 20000 });
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    if (artefacts && chat) await chat.screenshot({ path: `${artefacts}/conversation-last.png` }).catch(() => {});
    await app?.stop();
    service?.stop();
    await windowManager?.stop();
    home.remove();
  });

  it("sends a styled line with an emoticon; the peer types, then answers", async () => {
    const statusBar = () => chat.$eval(".vm-status-bar", (bar) => bar.textContent);
    // The peer keeps its answer back until the typing status has been seen on screen.
    assert.equal((await service.control("peer", { hold: true })).status, 200);
    try {
      await chat.click("button[aria-label='Text formatting']");
      await chat.click("button[aria-label='Bold']");
      await chat.focus("textarea.vm-textarea");
      await chat.keyboard.type("hello there :-)");
      await chat.keyboard.press("Enter");
      await waitFor("the peer's typing status in the status bar", async () => (await statusBar()).includes("is typing…"));
    } finally {
      // Released before or after its time came, the answer follows.
      await service.control("peer", { hold: false });
    }
    const lines = await waitFor("the peer's answer", async () => {
      const texts = await logLines(chat);
      return texts.some((t) => t.includes("You said: hello there :-)")) ? texts : null;
    });
    await waitFor("the typing status to go with the answer", async () => !(await statusBar()).includes("is typing…"));
    assert.ok(lines.some((t) => t.includes("hello there")));
    const sent = await chat.evaluate(() => {
      const mine = [...document.querySelectorAll(".vm-line[data-self='true'] .vm-msg")].at(-1);
      return { weight: getComputedStyle(mine).fontWeight, emoticon: mine.querySelector(".vm-emo")?.getAttribute("aria-label") };
    });
    assert.deepEqual(sent, { weight: "700", emoticon: "happy" });
    const history = await service.control("as/bob/history?with=ann&limit=5");
    assert.ok(JSON.stringify(history.body).includes("hello there :-)"), "the peer received the line");
  });

  it("shakes the window on the peer's BUZZ, puts it back exactly and plays the sound in one window", async () => {
    for (const peer of ["cat", "fay"]) {
      const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
        options: { label: `chat-${peer}`, url: `chat.html?peer=${peer}`, title: peer, decorations: false, width: 460, height: 420, focus: false },
      });
      assert.deepEqual(opened, { ok: true, value: null });
    }
    others = [await app.page("/chat.html?peer=cat"), await app.page("/chat.html?peer=fay")];
    for (const page of others) await page.waitForSelector("textarea.vm-textarea", { timeout: 20000 });
    await chat.bringToFront();
    // Every lock a sound takes, as the other windows of the same origin see them.
    await buddyList.evaluate(() => {
      window.__locks = new Set();
      window.__mostHeld = 0;
      window.__lockTimer = setInterval(async () => {
        const { held } = await navigator.locks.query();
        const sounds = held.filter((lock) => lock.name.startsWith("vm-sound:b:"));
        for (const lock of sounds) window.__locks.add(lock.name);
        window.__mostHeld = Math.max(window.__mostHeld, sounds.length);
      }, 20);
    });
    const played = await recordPlayedBuffers([buddyList, chat, ...others]);
    const title = (await invoke(chat, "plugin:window|title")).value;
    const before = await xWindow(title);
    const watch = await watchPlaces(before.id);
    await chat.focus("textarea.vm-textarea");
    await chat.keyboard.down("Control");
    await chat.keyboard.press("g");
    await chat.keyboard.up("Control");
    // The peer BUZZes back about 1.5 s later; the window goes through every step of the shake.
    const places = await oneShake(watch).finally(() => watch.stop());
    assert.deepEqual(places, shakePlaces(watch.start));
    const after = await xWindow(title);
    assert.deepEqual([after.x, after.y], [before.x, before.y], "back exactly where it began");
    await waitFor("the peer's BUZZ line", async () => (await logLines(chat)).filter((t) => t.includes("BUZZ!!!")).length >= 2);
    const locks = await waitFor("the BUZZ sound's lock", async () => {
      const seen = await buddyList.evaluate(() => ({ names: [...window.__locks], most: window.__mostHeld }));
      return seen.names.length > 0 ? seen : null;
    });
    await buddyList.evaluate(() => clearInterval(window.__lockTimer));
    assert.equal(locks.names.length, 1, `one BUZZ, one sound: ${locks.names}`);
    assert.equal(locks.most, 1);
    // One window plays the BUZZ file, not its stand-in, and no other window plays it after the lock is let go.
    await waitFor("the BUZZ sound's lock to be let go", () =>
      buddyList.evaluate(async () => (await navigator.locks.query()).held.every((lock) => !lock.name.startsWith("vm-sound:b:"))),
    );
    const buffers = (await played()).flat();
    assert.equal(buffers.length, 1, JSON.stringify(buffers));
    const [file] = buffers;
    assert.equal(file.channels, 1);
    assert.ok(file.seconds > 0.6 && file.seconds < 0.7, `the BUZZ file lasts ${file.seconds} s`);
    assert.equal(await chat.evaluate(async () => {
      const ctx = new AudioContext();
      await ctx.resume();
      const state = ctx.state;
      await ctx.close();
      return state;
    }), "running", "the engine's audio runs in the test session");
  });

  it("shakes the window of a BUZZ that comes while another program has the keyboard, leaves it the keyboard and notifies", async () => {
    const notifications = await startNotificationServer();
    const other = await startOtherProgram();
    try {
      await waitFor("the conversation to lose the keyboard", () => chat.evaluate(() => !document.hasFocus()));
      const title = (await invoke(chat, "plugin:window|title")).value;
      const before = await xWindow(title);
      const watch = await watchPlaces(before.id);
      assert.equal((await service.control("as/bob/messages", { to: "ann", content: { kind: "buzz" } })).status, 200);
      const places = await oneShake(watch).finally(() => watch.stop());
      assert.deepEqual(places, shakePlaces(watch.start));
      const after = await xWindow(title);
      assert.deepEqual([after.x, after.y], [before.x, before.y], "back exactly where it began");
      // What is typed goes on to the other program, never into the composer.
      await run("xdotool", ["type", "--delay", "20", "not for bob"]);
      assert.equal(await activeWindow(), other.id, "the other program keeps the keyboard");
      assert.deepEqual(await chat.evaluate(() => ({ focused: document.hasFocus(), text: document.querySelector("textarea.vm-textarea").value })), { focused: false, text: "" });
      await waitFor("the BUZZ notification", async () => notifications.seen().some((line) => line.includes("BUZZ!!!")));
      assert.deepEqual(notifications.seen().filter((line) => line.includes("BUZZ!!!")), ["Bob\tBUZZ!!!"]);
    } finally {
      await other.stop();
      await notifications.stop();
    }
    // The user goes back to the conversation.
    await run("xdotool", ["windowactivate", "--sync", (await xWindow((await invoke(chat, "plugin:window|title")).value)).id]);
    await waitFor("the conversation to have the keyboard", () => chat.evaluate(() => document.hasFocus()));
  });

  it("flashes a fresh BUZZ instead of shaking the window under reduced motion", async () => {
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-gus", url: "chat.html?peer=gus", title: "gus", decorations: false, width: 460, height: 420, focus: false },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    const buzzed = await app.page("/chat.html?peer=gus");
    await buzzed.evaluateOnNewDocument(() => {
      // What the frame shows while the page starts, and where its window is on every frame.
      window.__flashes = [];
      window.__offsets = [];
      const start = { x: window.screenX, y: window.screenY };
      new MutationObserver(() => {
        const flash = document.querySelector("section.vm-win")?.getAttribute("data-buzz-flash");
        if (flash && window.__flashes.at(-1) !== flash) window.__flashes.push(flash);
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-buzz-flash"], childList: true });
      // Until the check below has what it needs: a page sampling every frame keeps the engine drawing.
      window.__sampling = true;
      const sample = () => {
        if (!window.__sampling) return;
        window.__offsets.push(Math.abs(window.screenX - start.x) + Math.abs(window.screenY - start.y));
        requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
    });
    const seen = async () => buzzed.evaluate(() => ({ flashes: window.__flashes, moved: window.__offsets.some((d) => d > 0) }));

    // Opened for a BUZZ, the window BUZZes once it is signed in.
    await buzzed.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
    await buzzed.goto("vorn-app://localhost/chat.html?peer=gus&buzz=1");
    const reduced = await waitFor("the flash to come and go", async () => {
      const now = await seen();
      return now.flashes.join(",") === "false,true,false" ? now : null;
    });
    assert.equal(reduced.moved, false, "no shake under reduced motion");

    await buzzed.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "no-preference" }]);
    // Opened for a BUZZ again: the page keeps no BUZZ in its address once it has read it, so a reload
    // would not BUZZ.
    await buzzed.goto("vorn-app://localhost/chat.html?peer=gus&buzz=1");
    const full = await waitFor("the shake", async () => {
      const now = await seen();
      return now.moved ? now : null;
    });
    await buzzed.evaluate(() => (window.__sampling = false));
    assert.ok(!full.flashes.includes("true"), `flashes ${full.flashes}`);
  });

  it("renders every synthesised sound in the engine's own audio", async () => {
    // The page module's source, without its types, run in the page itself.
    const { transform } = await import(experimental);
    const source = readFileSync(new URL("../../web/src/ui/sounds.ts", import.meta.url), "utf8");
    const code = (await transform("sounds.ts", source)).code.replace(/^import .*$/gm, "").replace(/^export /gm, "");
    const rendered = await chat.evaluate(`(async () => {
      ${code}
      const out = {};
      for (const name of ["ding", "door-open", "door-close", "buzz"]) {
        const ctx = new OfflineAudioContext(1, 44100 * 1.2, 44100);
        synthSound(ctx, name, 0.2);
        const data = (await ctx.startRendering()).getChannelData(0);
        let peak = 0, last = 0;
        for (let i = 0; i < data.length; i++) {
          const v = Math.abs(data[i]);
          if (v > peak) peak = v;
          if (v > 1e-3) last = i;
        }
        out[name] = { peak, seconds: last / 44100 };
      }
      return out;
    })()`);
    // How long each stays above -60 dB; its envelope's fall ends below that.
    const lengths = { ding: [0.35, 0.75], "door-open": [0.4, 0.7], "door-close": [0.4, 0.7], buzz: [0.6, 0.85] };
    for (const [name, [shortest, longest]] of Object.entries(lengths)) {
      const { peak, seconds } = rendered[name];
      assert.ok(peak > 0.01 && peak <= 1, `${name} peak ${peak}`);
      assert.ok(seconds >= shortest && seconds <= longest, `${name} lasts ${seconds} s`);
    }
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

  it("draws every emoticon in its place in the picker and in a line in both themes, and a pick leaves the keyboard in the box", async () => {
    const address = chat.url();
    // The shapes of every drawing, at rest, measured against the box the drawing is given.
    const misplaced = () =>
      chat.evaluate(() =>
        [...document.querySelectorAll(".vm-emo-picker .vm-emo-svg, .vm-log .vm-emo-svg")].flatMap((svg) => {
          const box = svg.getBoundingClientRect();
          const shapes = [...svg.querySelectorAll("path, circle, ellipse, rect, polygon, text, line")].map((shape) => shape.getBoundingClientRect()).filter((r) => r.width > 0 || r.height > 0);
          const top = Math.min(...shapes.map((r) => r.top));
          const bottom = Math.max(...shapes.map((r) => r.bottom));
          const slack = box.height / 4;
          const inside = shapes.length > 0 && top >= box.top - slack && bottom <= box.bottom + slack;
          return inside ? [] : [`${svg.closest("[aria-label]").getAttribute("aria-label")}: drawn ${Math.round(top - box.top)}..${Math.round(bottom - box.top)} in 0..${Math.round(box.height)}`];
        }),
      );
    try {
      await chat.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
      // Straight on from a pick, the keys go into the message box and Enter sends.
      await chat.focus("textarea.vm-textarea");
      await chat.keyboard.type("picked ");
      await chat.click("button[aria-label='Emoticons']");
      await chat.click(".vm-emo-pick[aria-label='dislike (n)']");
      await chat.keyboard.type("there");
      await chat.keyboard.press("Enter");
      await waitFor("the line with the picked emoticon", async () => (await logLines(chat)).some((t) => t.includes("picked (n) there")));
      assert.equal(await chat.$eval("textarea.vm-textarea", (field) => field.value), "");

      await chat.click("button[aria-label='Emoticons']");
      const codes = await chat.$$eval(".vm-emo-pick", (buttons) => buttons.map((b) => b.getAttribute("aria-label").split(" ").at(-1)));
      await chat.keyboard.press("Escape");
      assert.equal(codes.length, 62);
      await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: codes.join(" ") } });
      const base = address.replace(/&theme=\w+/, "");
      for (const [theme, ink] of [["light", "rgb(17, 17, 17)"], ["dark", "rgb(236, 236, 236)"]]) {
        await chat.goto(`${base}&theme=${theme}`);
        await waitFor(`the line of every emoticon in the ${theme} theme`, () => chat.evaluate(() => [...document.querySelectorAll(".vm-log .vm-line")].some((line) => line.querySelectorAll(".vm-emo").length === 62)));
        await chat.click("button[aria-label='Emoticons']");
        await chat.waitForSelector(".vm-emo-picker .vm-emo-pick");
        assert.deepEqual(await misplaced(), [], `every drawing in its place in the ${theme} theme`);
        // The formatting button's T is drawn in the colour lines are drawn in under the theme.
        assert.equal(await chat.$eval(".vm-format-t", (t) => getComputedStyle(t).fill), ink);
        if (artefacts) {
          mkdirSync(artefacts, { recursive: true });
          await chat.screenshot({ path: `${artefacts}/conversation-emoticons-${theme}.png` });
        }
        await chat.keyboard.press("Escape");
      }
    } finally {
      await chat.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "no-preference" }]);
      await chat.goto(address);
      await chat.waitForSelector("textarea.vm-textarea", { timeout: 20000 });
    }
  });

  it("prepares a transparent PNG and a large JPEG and sends them", async (t) => {
    const encoder = await chat.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 4;
      return (await new Promise((resolve) => canvas.toBlob(resolve, "image/webp", 0.86)))?.type ?? null;
    });
    t.diagnostic(`the engine encodes ${encoder} when asked for WebP`);
    // Making a photo-sized picture, preparing it and sending it is seconds of work for the page on a
    // busy machine: it is started by one look into the page and waited for by others, each short.
    const slowWork = { timeout: 90000, interval: 250 };
    for (const [name, w, h, type] of [["p.png", 300, 200, "image/png"], ["p.jpeg", 4000, 3000, "image/jpeg"]]) {
      await chat.evaluate((name, w, h, type) => {
        window.__given = null;
        (async () => {
          // A red disc on a transparent ground (the JPEG's ground turns black when it is encoded).
          const canvas = document.createElement("canvas");
          canvas.width = w;
          canvas.height = h;
          const ctx = canvas.getContext("2d");
          ctx.fillStyle = "#ff5a36";
          ctx.beginPath();
          ctx.arc(w / 2, h / 2, Math.min(w, h) / 3, 0, Math.PI * 2);
          ctx.fill();
          const blob = await new Promise((resolve) => canvas.toBlob(resolve, type, 0.95));
          const transfer = new DataTransfer();
          transfer.items.add(new File([blob], name, { type }));
          const input = document.querySelector("input[type=file]");
          input.files = transfer.files;
          input.dispatchEvent(new Event("change", { bubbles: true }));
        })().then(
          () => (window.__given = "given"),
          (error) => (window.__given = `failed: ${error}`),
        );
      }, name, w, h, type);
      assert.equal(await waitFor(`the ${name} picture to be made and chosen`, () => chat.evaluate(() => window.__given), slowWork), "given");
      await waitFor(`the ${name} picture to be prepared and staged`, () => chat.evaluate(() => document.querySelector(".vm-staging-thumb") !== null), slowWork);
      const staged = await chat.evaluate(async () => {
        const img = document.querySelector(".vm-staging-thumb");
        await img.decode();
        const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
        const ctx = canvas.getContext("2d");
        ctx.drawImage(img, 0, 0);
        const corner = [...ctx.getImageData(0, 0, 1, 1).data];
        return { size: document.querySelector(".vm-staging .vm-muted").textContent, corner };
      });
      const expected = w > 1600 ? "1600 × 1200" : `${w} × ${h}`;
      assert.ok(staged.size.startsWith(expected), staged.size);
      if (type === "image/png") {
        // WebP keeps the transparent ground; a JPEG gets white under it, never black.
        const want = encoder === "image/webp" ? 0 : 255;
        assert.equal(staged.corner[3] === 0 ? 0 : Math.min(...staged.corner.slice(0, 3)) > 240 ? 255 : -1, want, `corner ${staged.corner}`);
      }
      const before = await chat.evaluate(() => document.querySelectorAll(".vm-line[data-kind='image']").length);
      await chat.click("button.vm-send");
      await waitFor(`the ${name} picture to arrive`, async () =>
        chat.evaluate((before) => {
          const lines = [...document.querySelectorAll(".vm-line[data-kind='image']")];
          return lines.length > before && !lines.at(-1).hasAttribute("data-pending");
        }, before),
      slowWork);
    }
    await waitFor("the peer to like the picture", async () => (await logLines(chat)).some((t) => t.includes("Nice picture!")), { timeout: 10000 });
  });

  it("draws a busy conversation in the light and the dark theme", async () => {
    await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "שלום! מה שלומך? :D" } });
    await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: ":D (y) <3", style: { font: "comic", size: 12, color: "purple", bold: false, italic: false, underline: false } } });
    await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "see www.example.org and \\:D/ B-) :-* ;;)", style: { font: "georgia", size: 11, color: "teal", bold: false, italic: true, underline: false } } });
    await waitFor("the lines", async () => (await logLines(chat)).some((t) => t.includes("example.org")));
    if (!artefacts) return;
    mkdirSync(artefacts, { recursive: true });
    await new Promise((resolve) => setTimeout(resolve, 2500));
    await chat.screenshot({ path: `${artefacts}/conversation-light.png` });
    // The same conversation drawn afresh in the dark theme, as a window opened with it shows it.
    await chat.goto(`${chat.url()}&theme=dark`);
    await waitFor("the conversation in the dark theme", async () => (await logLines(chat)).some((t) => t.includes("example.org")));
    await chat.evaluate(() => Promise.all([...document.images].map((img) => img.decode().catch(() => {}))));
    await new Promise((resolve) => setTimeout(resolve, 2500));
    await chat.screenshot({ path: `${artefacts}/conversation-dark.png` });
  });

  it("with every window hidden, a message gives one notification, brings its window up and flashes the others' titles", async () => {
    const notifications = await startNotificationServer();
    // The user is in another program.
    const other = await startOtherProgram();
    try {
      const labels = (await invoke(buddyList, "plugin:window|get_all_windows")).value;
      for (const label of labels) assert.equal((await invoke(buddyList, "plugin:window|hide", { label })).ok, true);
      const pages = [buddyList, chat, ...others];
      await waitFor("every page to be hidden", async () => {
        const states = await Promise.all(pages.map((page) => page.evaluate(() => document.visibilityState)));
        return states.every((state) => state === "hidden");
      });
      // Every title each page shows from now on: each page alternates on its own clock.
      for (const page of pages) {
        await page.evaluate(() => {
          window.__titles = [document.title];
          new MutationObserver(() => {
            if (window.__titles.at(-1) !== document.title) window.__titles.push(document.title);
          }).observe(document.head, { subtree: true, childList: true, characterData: true });
        });
      }
      await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "are you there?" } });
      // The buddy list brings the conversation's window up, without the keyboard.
      await waitFor("the conversation window to come up", () => chat.evaluate(() => document.visibilityState === "visible"));
      assert.equal(await chat.evaluate(() => document.hasFocus()), false);
      assert.equal(await activeWindow(), other.id, "the other program keeps the keyboard");
      // The windows still hidden flash: the text, then their own title again, and so on.
      const flashing = [buddyList, ...others];
      const titles = await waitFor("the hidden windows' titles to flash", async () => {
        const seen = await Promise.all(flashing.map((page) => page.evaluate(() => window.__titles)));
        // The first title written down is each page's own.
        const flashed = seen.every((list) => {
          const at = list.findIndex((title) => /^\(1\) (Bob|bob) says: are you there\?/.test(title));
          return at >= 0 && list.slice(at + 1).includes(list[0]);
        });
        return flashed ? seen : null;
      }, { timeout: 10000 });
      for (const list of titles) assert.ok(list.every((title) => !title.startsWith("(2)")), `one message counted once: ${list}`);
      await waitFor("the notification at the server", async () => notifications.seen().some((line) => line.includes("are you there?")));
      // Each page's later command follows its notification; then every window has asked.
      for (const page of pages) await invoke(page, "idle_seconds");
      assert.deepEqual(notifications.seen().filter((line) => line.includes("are you there?")), ["Bob\tare you there?"]);
      for (const label of labels) await invoke(buddyList, "plugin:window|show", { label });
    } finally {
      await other.stop();
      await notifications.stop();
    }
  });
});
