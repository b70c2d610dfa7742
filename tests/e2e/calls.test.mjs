// A webcam call between two copies of the real app, each with its own home, session bus and keyring,
// against one development service, with the engine's fake capture devices: calls placed from the
// conversation window's buttons and answered in its ringing bar, a call to someone busy, a ring
// declined as busy, a call whose windows the test opens itself to check the media in depth, a call
// window the window manager closes, and calls rung and answered while the callee's event stream is cut.
// It runs in a network namespace of its own that has only the loopback interface (support/netns.sh),
// so the calls' media can only go over 127.0.0.1.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { devCaFile, startDevService } from "./devservice.mjs";
import { invoke, launchApp, makeHome, run, startKeyring, startWindowManager, stopKeyring, themeScreenshots, waitFor, watchFromStart } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
// The engine's switches for this test only (the app itself never sets them):
// --use-fake-device-for-media-stream: a generated camera picture and tone stand in for real devices;
// --allow-loopback-in-peer-connection: the engine offers the loopback addresses as host candidates,
//   which it leaves out otherwise, and they are the only addresses in the test's namespace.
const engineSwitches = "--disable-gpu --use-fake-device-for-media-stream --allow-loopback-in-peer-connection";

/** The network interfaces the test sees, each with its flags, from `ip -o link`. */
function networkInterfaces() {
  const listed = spawnSync("ip", ["-o", "link", "show"], { encoding: "utf8" });
  if (listed.status !== 0) throw new Error(`ip -o link show failed: ${listed.stderr || listed.error}`);
  return listed.stdout
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [, name, flags] = /^\d+: ([^:@]+)[^<]*<([^>]*)>/.exec(line);
      return { name, flags: flags.split(",") };
    });
}

/** A session bus of the test's own, for one copy of the app; stopped by its PID. */
async function startSessionBus() {
  const child = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const address = await waitFor("the session bus's address", async () => {
    for await (const line of lines) return line.trim();
    return null;
  });
  return { address, stop: () => child.kill("SIGTERM") };
}

/** Keeps in the buddy-list page the rings it hears, as its call manager would. */
function listenRings(buddyList) {
  return buddyList.evaluate(() => {
    window.__rings = [];
    window.__vorn.listen("messenger-signal", (signal) => {
      if (signal?.type === "event" && signal.event?.t === "call" && signal.event.ev === "ring") window.__rings.push(signal.event);
    });
  });
}

/** One copy of the app signed in as `user`, on its own bus with its own unlocked keyring. */
async function launchAs(user, service) {
  const home = makeHome();
  const bus = await startSessionBus();
  let app;
  let keyring;
  try {
    keyring = await startKeyring(home, { DBUS_SESSION_BUS_ADDRESS: bus.address });
    app = await launchApp(home, {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      VORN_DEV_SERVICE_ORIGIN: service.origin,
      BROWSER: fileURLToPath(new URL("./browser.mjs", import.meta.url)),
      VORN_DEV_CA: devCaFile,
      QTWEBENGINE_CHROMIUM_FLAGS: engineSwitches,
    });
    const buddyList = await app.page("/index.html");
    await buddyList.waitForFunction(() => window.__vorn !== undefined);
    await service.control("authorize", { mode: "approve", user });
    assert.equal((await invoke(buddyList, "sign_in")).ok, true, `${user} signs in`);
    // Into the messenger, so the service rings this user.
    const presence = await invoke(buddyList, "api", { method: "POST", path: "/presence", body: { action: "signin" } });
    assert.equal(presence.value?.status, 200, `${user} is in the messenger: ${JSON.stringify(presence)}`);
    await listenRings(buddyList);
  } catch (error) {
    await app?.stop();
    await stopKeyring(keyring);
    bus.stop();
    home.remove();
    throw error;
  }
  return {
    app,
    buddyList: await app.page("/index.html"),
    async stop() {
      await app.stop();
      await stopKeyring(keyring);
      bus.stop();
      home.remove();
    },
  };
}

function openCallWindow(buddyList, search) {
  return invoke(buddyList, "plugin:webview|create_webview_window", {
    options: { label: "call", url: `call.html?${search}`, title: "Call", decorations: false, dragDropEnabled: false, focus: true, width: 320, height: 240, resizable: false, center: true },
  });
}

const statusOf = (page) => page.$eval(".vm-call-status", (element) => element.textContent);

/** Waits for the connected call's timer in the call window `page`; a failure names what the window last showed. */
async function waitConnected(page) {
  let shown = null;
  try {
    await waitFor("the connected call's timer", async () => /^\d+:\d\d/.test((shown = await statusOf(page))), { timeout: 40000 });
  } catch (error) {
    throw new Error(`${error.message}; the call window last showed ${JSON.stringify(shown)}`);
  }
}

/** Opens the user's conversation window with `peer`, as the buddy list does, and waits for its composer. */
async function openChat(user, peer) {
  const opened = await invoke(user.buddyList, "plugin:webview|create_webview_window", {
    options: { label: `chat-${peer}`, url: `chat.html?peer=${peer}`, title: peer, decorations: false, width: 460, height: 420 },
  });
  assert.equal(opened.ok, true, `the conversation window with ${peer}: ${JSON.stringify(opened)}`);
  return conversationPage(user, peer);
}

async function conversationPage(user, peer) {
  const page = await user.app.page(`/chat.html?peer=${peer}`);
  await page.waitForSelector("textarea.vm-textarea", { timeout: 20000 });
  return page;
}

/** The texts of the call record lines in a conversation window's log. */
const callLines = (page) => page.$$eval(".vm-log .vm-call-line", (lines) => lines.map((line) => line.textContent.trim()));

/** The latest call record between `user` and `peer`, as the service keeps it. */
async function lastRecord(service, user, peer) {
  const history = await service.control(`as/${user}/history?with=${peer}`);
  return history.body.messages.filter((message) => message.kind === "call").at(-1)?.data.call ?? null;
}

/** Presses the conversation window's call button named `label` and confirms in its popover. */
async function placeCall(page, label, confirm) {
  const button = await page.waitForSelector(`.vm-iconbar button.vm-call-icon[aria-label='${label}']:not([aria-disabled])`);
  await button.click();
  const ask = await page.waitForSelector(".vm-call-ask[role='alertdialog']");
  assert.equal(await ask.$eval("[data-confirm]", (b) => b.textContent), confirm);
  return ask;
}

/** Clicks the ringing bar's button titled `title`. */
async function pressRinging(page, title) {
  const button = await page.waitForSelector(`.vm-ringing button[title='${title}']`);
  await button.click();
  await waitFor("the ringing bar to go", async () => (await page.$(".vm-ringing")) === null);
}

const hasPage = (app, path) => app.browser.targets().some((t) => t.type() === "page" && t.url().includes(path));

/** The frames decoded from the peer's video. */
const inboundFrames = (page) =>
  page.evaluate(() => document.querySelector(".vm-call-their-video")?.getVideoPlaybackQuality().totalVideoFrames ?? 0);

/**
 * Whether the peer's sound is heard within 1.5 s. The fake microphone beeps briefly twice a second,
 * so the listening must leave no gaps: the analyser holds the last 32768 samples (over half a
 * second), far more than passes between two reads even on a loaded machine.
 */
function hearsPeer(page) {
  return page.evaluate(async () => {
    const stream = document.querySelector('[data-testid="remote-audio"]')?.srcObject;
    if (!stream || stream.getAudioTracks().length === 0) return false;
    const context = new AudioContext();
    try {
      const analyser = context.createAnalyser();
      analyser.fftSize = 32768;
      context.createMediaStreamSource(stream).connect(analyser);
      const samples = new Uint8Array(analyser.fftSize);
      const until = performance.now() + 1500;
      while (performance.now() < until) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        analyser.getByteTimeDomainData(samples);
        if (samples.some((sample) => sample !== 128)) return true;
      }
      return false;
    } finally {
      await context.close();
    }
  });
}

/**
 * What the engine's statistics tell of the call in `page`: the video frames decoded and the sound's
 * bytes received, and the addresses of the candidate pair the connection chose. The page keeps its
 * peer connection to itself, so the test finds it among the page's objects.
 */
async function callStats(page) {
  const prototype = await page.evaluateHandle(() => RTCPeerConnection.prototype);
  const peers = await page.queryObjects(prototype);
  try {
    return await peers.evaluate(async (connections) => {
      const open = connections.filter((connection) => connection.connectionState !== "closed");
      if (open.length !== 1) throw new Error(`the call window holds ${open.length} open peer connections`);
      const report = [...(await open[0].getStats()).values()];
      const byId = new Map(report.map((entry) => [entry.id, entry]));
      const inboundOf = (kind) => report.filter((entry) => entry.type === "inbound-rtp" && entry.kind === kind);
      const pairId = report.find((entry) => entry.type === "transport" && entry.selectedCandidatePairId)?.selectedCandidatePairId;
      const pair = byId.get(pairId);
      const address = (id) => byId.get(id)?.address ?? byId.get(id)?.ip ?? null;
      return {
        videoFrames: inboundOf("video").reduce((sum, entry) => sum + (entry.framesDecoded ?? 0), 0),
        audioBytes: inboundOf("audio").reduce((sum, entry) => sum + (entry.bytesReceived ?? 0), 0),
        pair: pair ? { local: address(pair.localCandidateId), remote: address(pair.remoteCandidateId) } : null,
      };
    });
  } finally {
    await peers.dispose();
    await prototype.dispose();
  }
}

/** The kinds of the live tracks the page holds (its capture and what it receives). */
async function liveTracks(page) {
  const prototype = await page.evaluateHandle(() => MediaStreamTrack.prototype);
  const tracks = await page.queryObjects(prototype);
  try {
    return await tracks.evaluate((all) => all.filter((track) => track.readyState === "live").map((track) => track.kind));
  } finally {
    await tracks.dispose();
    await prototype.dispose();
  }
}

/** The viewable X windows titled `title` (ids). */
async function viewableWindows(title) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => ({ stdout: "" }));
  return stdout.split("\n").filter(Boolean);
}

/** Places a call from ann to bob through ann's buddy list and waits for bob's ring in his conversation window. */
async function ringBob(ann, bob, video) {
  await bob.buddyList.evaluate(() => void (window.__rings = []));
  assert.equal((await openCallWindow(ann.buddyList, new URLSearchParams({ peer: "bob", video: video ? "1" : "0" }))).ok, true);
  const annCall = await ann.app.page("/call.html");
  const ring = await waitFor("bob's ring", () => bob.buddyList.evaluate(() => window.__rings[0]));
  await waitFor("ann's ringback text", async () => /^Calling /.test(await statusOf(annCall)));
  const bobChat = await conversationPage(bob, "ann");
  await bobChat.waitForSelector(".vm-ringing[role='alert']", { timeout: 20000 });
  return { annCall, bobChat, ring };
}

async function screenshot(page, name) {
  mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: join(artefacts, `${name}.png`) });
}

describe("a webcam call between two copies of the app", () => {
  let service;
  let ann;
  let bob;

  before(async () => {
    const interfaces = networkInterfaces();
    assert.deepEqual(
      interfaces.map((i) => i.name),
      ["lo"],
      "the test runs in a network namespace of its own with only the loopback interface (tests/e2e/support/netns.sh)",
    );
    assert.ok(interfaces[0].flags.includes("UP"), `the loopback interface is up: ${interfaces[0].flags}`);
    service = await startDevService();
    ann = await launchAs("ann", service);
    bob = await launchAs("bob", service);
    // cat takes part through the service alone.
    assert.equal((await service.control("as/cat/presence", { action: "signin" })).status, 200);
  });

  it("is placed with the conversation window's button, answered in the callee's ringing bar, and ends both sides with a record line", async () => {
    const annChat = await openChat(ann, "bob");
    const ask = await placeCall(annChat, "Webcam call with Bob", "Start webcam call");
    assert.match(await ask.evaluate((e) => e.textContent), /Start a webcam call with Bob\?/);
    await screenshot(annChat, "call-buttons-ask");
    await ask.$eval("[data-confirm]", (b) => b.click());
    const annCall = await ann.app.page("/call.html");
    // From the page's first script on, however late the window is found.
    const watch = await watchFromStart(annCall.target());
    await waitFor("ann's ringback text", async () => /^Calling Bob/.test(await statusOf(annCall)));
    // The call window draws the frame every page draws.
    const frame = await annCall.evaluate(() => {
      const frame = document.querySelector("section.vm-win");
      return {
        role: frame?.getAttribute("role"),
        named: frame?.getAttribute("aria-label") === document.title,
        buttons: [...(frame?.querySelectorAll(".vm-titlebar button.vm-tbtn") ?? [])].map((b) => b.getAttribute("aria-label")),
        coin: frame?.querySelector(".vm-titlebar .vm-coin") !== null,
        body: frame?.querySelector(":scope > .vm-body") !== null,
      };
    });
    assert.deepEqual(frame, { role: "dialog", named: true, buttons: ["Minimize", "Close"], coin: true, body: true });

    // bob's buddy list opens his conversation with ann for the ring, and its bar answers it.
    const bobChat = await conversationPage(bob, "ann");
    const bar = await bobChat.waitForSelector(".vm-ringing[role='alert']");
    assert.match(await bar.evaluate((e) => e.textContent), /^Ann wants to show you their webcam…/);
    await screenshot(bobChat, "call-ringing-bar");
    await pressRinging(bobChat, "Answer with your voice");
    const bobCall = await bob.app.page("/call.html");
    for (const page of [annCall, bobCall])
      await waitConnected(page);
    await waitFor("ann's webcam reaching bob", async () => (await inboundFrames(bobCall)) > 0);
    await screenshot(bobCall, "call-window-answered");
    await annCall.waitForSelector(".vm-call-my-video", { timeout: 5000 });

    // bob's call window holds back its timers of the close's length and longer from before the end,
    // so it shows the end for as long as the ring below takes, however slowly the machine runs; they
    // run once let go. (Its clock cannot be stopped: that would stop every window of bob's program,
    // all in one renderer.)
    await bobCall.evaluate((longest) => {
      const start = window.setTimeout.bind(window);
      const cancel = window.clearTimeout.bind(window);
      const held = new Map();
      let next = 2 ** 30;
      window.setTimeout = (run, ms, ...rest) => {
        if (!(ms >= longest)) return start(run, ms, ...rest);
        held.set(next, () => run(...rest));
        return next++;
      };
      window.clearTimeout = (id) => (held.delete(id) ? undefined : cancel(id));
      window.__letTimersGo = () => {
        Object.assign(window, { setTimeout: start, clearTimeout: cancel });
        for (const run of held.values()) start(run, 0);
        held.clear();
      };
    }, 5000);
    await (await annCall.waitForSelector(".vm-call-hangup")).click();
    assert.deepEqual(watch.problems, [], "the call window reports no problem");
    await watch.stop();
    for (const page of [annCall, bobCall]) await waitFor("the end text", async () => /^Call ended/.test(await statusOf(page)));

    // While bob's call window still shows the end, a ring from cat is declined as busy.
    const invite = await service.control("as/cat/call", { op: "invite", to: "bob", video: false });
    assert.ok(invite.body?.callId, `cat's call rings: ${JSON.stringify(invite.body)}`);
    await waitFor("cat's call declined as busy", async () => (await lastRecord(service, "cat", "bob"))?.outcome === "busy", { timeout: 10000 });
    assert.ok(hasPage(bob.app, "/call.html"), "bob's call window was still open for the ring");
    assert.equal(hasPage(bob.app, "/chat.html?peer=cat"), false, "no conversation window for a ring declined as busy");
    await bobCall.evaluate(() => window.__letTimersGo());

    for (const [who, app] of [["ann", ann.app], ["bob", bob.app]])
      await waitFor(`${who}'s call window closing`, () => !hasPage(app, "/call.html"), { timeout: 10000 });
    for (const [who, page] of [["ann", annChat], ["bob", bobChat]])
      await waitFor(`the call record in ${who}'s conversation`, async () => /🎥 Webcam call, \d+:\d\d$/.test((await callLines(page)).at(-1) ?? ""));
    assert.deepEqual(await lastRecord(service, "ann", "bob").then((r) => [r.outcome, r.video]), ["ended", true]);
    await screenshot(bobChat, "call-record-line");
  });

  it("ends a call to someone already in a call as busy, and Ignore declines a ring", async () => {
    // cat rings bob: bob's buddy list opens his conversation with cat, which shows the bar.
    const invite = await service.control("as/cat/call", { op: "invite", to: "bob", video: false });
    assert.ok(invite.body?.callId, `cat's call rings: ${JSON.stringify(invite.body)}`);
    const bobCat = await conversationPage(bob, "cat");
    const bar = await bobCat.waitForSelector(".vm-ringing");
    assert.match(await bar.evaluate((e) => e.textContent), /^Cat is calling you…/);

    // ann calls cat, who is in that call.
    const annCat = await openChat(ann, "cat");
    const ask = await placeCall(annCat, "Call Cat", "Call");
    await ask.$eval("[data-confirm]", (b) => b.click());
    const annCall = await ann.app.page("/call.html");
    await waitFor("the busy text", async () => (await statusOf(annCall)) === "Cat is busy.");
    await screenshot(annCall, "call-window-busy");

    await pressRinging(bobCat, "Decline the call");
    await waitFor("cat's call declined", async () => (await lastRecord(service, "cat", "bob"))?.outcome === "declined");
    await waitFor("the declined line in bob's conversation", async () => /📞 You declined the call$/.test((await callLines(bobCat)).at(-1) ?? ""));
    await waitFor("ann's call window closing", () => !hasPage(ann.app, "/call.html"), { timeout: 10000 });
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(ann?.app.output(), bob?.app.output());
    await ann?.stop();
    await bob?.stop();
    service?.stop();
  });

  it("rings, connects with video and sound both ways, carries the mute, and ends both sides with a record", async () => {
    await bob.buddyList.evaluate(() => void (window.__rings = []));
    assert.equal((await openCallWindow(ann.buddyList, new URLSearchParams({ peer: "bob", video: "1" }))).ok, true);
    const annCall = await ann.app.page("/call.html");
    const ring = await waitFor("bob's ring", () => bob.buddyList.evaluate(() => window.__rings[0]));
    assert.equal(ring.peer, "ann");
    assert.equal(ring.video, true);
    await waitFor("ann's ringback text", async () => /^Calling /.test(await statusOf(annCall)));

    assert.equal((await openCallWindow(bob.buddyList, new URLSearchParams({ peer: ring.peer, video: "1", callId: ring.callId }))).ok, true);
    const bobCall = await bob.app.page("/call.html");
    for (const page of [annCall, bobCall])
      await waitConnected(page);

    for (const [who, page] of [["ann", annCall], ["bob", bobCall]]) {
      const first = await waitFor(`${who}'s first inbound frames`, () => inboundFrames(page));
      await waitFor(`${who}'s inbound frames growing`, async () => (await inboundFrames(page)) > first);
      await waitFor(`${who} hearing the other side`, () => hearsPeer(page));
      const counted = await waitFor(`${who}'s statistics counting inbound video and sound`, async () => {
        const stats = await callStats(page);
        return stats.videoFrames > 0 && stats.audioBytes > 0 && stats;
      });
      await waitFor(`${who}'s statistics growing`, async () => {
        const stats = await callStats(page);
        return stats.videoFrames > counted.videoFrames && stats.audioBytes > counted.audioBytes;
      });
      assert.deepEqual(counted.pair, { local: "127.0.0.1", remote: "127.0.0.1" }, `${who}'s call goes over the loopback addresses`);
    }
    for (const page of [annCall, bobCall])
      await waitFor("the webcam look's window size", () => page.evaluate(() => window.innerWidth === 520 && window.innerHeight === 520));
    await screenshot(annCall, "call-ann-connected");
    await screenshot(bobCall, "call-bob-connected");

    await annCall.click(".vm-call-controls button[aria-pressed]");
    await waitFor("bob seeing ann muted", async () => / muted/.test(await statusOf(bobCall)));

    const hangUp = await annCall.waitForSelector(".vm-call-hangup");
    await hangUp.click();
    for (const page of [annCall, bobCall]) await waitFor("the end text", async () => /^Call ended/.test(await statusOf(page)));
    await screenshot(bobCall, "call-bob-ended");

    for (const [who, app] of [["ann", ann.app], ["bob", bob.app]]) {
      await waitFor(`${who}'s call window closing`, () => !app.browser.targets().some((t) => t.url().includes("/call.html")), { timeout: 10000 });
    }
    for (const [peer, buddyList] of [["bob", ann.buddyList], ["ann", bob.buddyList]]) {
      const history = await invoke(buddyList, "api", { method: "GET", path: `/history?with=${peer}`, body: null });
      const record = history.value.data.messages.find((message) => message.kind === "call");
      assert.equal(record?.data.call.outcome, "ended", `the call record in the log with ${peer}`);
      assert.equal(record.data.call.video, true);
    }
  });
  it("ends a running call as Hang up does when the window manager closes its window, which goes with its capture", async () => {
    const windowManager = await startWindowManager();
    try {
      await bob.buddyList.evaluate(() => void (window.__rings = []));
      assert.equal((await openCallWindow(ann.buddyList, new URLSearchParams({ peer: "bob", video: "0" }))).ok, true);
      const annCall = await ann.app.page("/call.html");
      const ring = await waitFor("bob's ring", () => bob.buddyList.evaluate(() => window.__rings[0]));
      assert.equal((await openCallWindow(bob.buddyList, new URLSearchParams({ peer: "ann", video: "0", callId: ring.callId }))).ok, true);
      const bobCall = await bob.app.page("/call.html");
      for (const page of [annCall, bobCall]) await waitConnected(page);
      assert.ok((await liveTracks(annCall)).includes("audio"), "ann's microphone is captured during the call");

      const title = (await invoke(annCall, "plugin:window|title")).value;
      const [id] = await waitFor(`the X window "${title}"`, async () => {
        const ids = await viewableWindows(title);
        return ids.length === 1 && ids;
      });
      // As a taskbar's close or Alt+F4 asks: _NET_CLOSE_WINDOW to the root, which the window manager passes on.
      await run("wmctrl", ["-i", "-c", id]);
      await waitFor("ann's call window to go", async () => !hasPage(ann.app, "/call.html") && (await viewableWindows(title)).length === 0, { timeout: 10000 });
      await waitFor("the end on bob's side", async () => /^Call ended/.test(await statusOf(bobCall)), { timeout: 10000 });
      await waitFor("bob's call window closing", () => !hasPage(bob.app, "/call.html"), { timeout: 10000 });
      await waitFor("the call's record", async () => (await lastRecord(service, "ann", "bob"))?.outcome === "ended", { timeout: 10000 });
    } finally {
      await windowManager.stop();
    }
  });

  it("takes back a ring cancelled while the callee's event stream is stalled", async () => {
    // bob's stream carries nothing: bob's bar goes all the same, as his buddy list learns from the service.
    const first = await ringBob(ann, bob, false);
    assert.equal((await service.control("streams/stall", { user: "bob" })).status, 200);
    try {
      await (await first.annCall.waitForSelector(".vm-call-hangup")).click();
      await waitFor("ann's cancel", async () => (await lastRecord(service, "ann", "bob"))?.outcome === "missed", { timeout: 10000 });
      await waitFor("bob's ringing bar to go", async () => (await first.bobChat.$(".vm-ringing")) === null, { timeout: 15000 });
      await waitFor("ann's call window closing", () => !hasPage(ann.app, "/call.html"), { timeout: 10000 });
    } finally {
      assert.equal((await service.control("streams/resume", { user: "bob" })).status, 200);
    }
  });

  it("connects a ring answered while the callee's event stream is stalled", async () => {
    // ann's offer, sent while bob's stream carries nothing, reaches bob through the service all the same.
    const second = await ringBob(ann, bob, false);
    assert.equal((await service.control("streams/stall", { user: "bob" })).status, 200);
    try {
      await pressRinging(second.bobChat, "Answer with your voice");
      const bobCall = await bob.app.page("/call.html");
      for (const page of [second.annCall, bobCall]) await waitConnected(page);
      await screenshot(bobCall, "call-bob-connected-through-a-stall");
      // While the call runs, bob's conversation window places no second call.
      for (const label of ["Call Ann", "Webcam call with Ann"]) {
        const button = await second.bobChat.waitForSelector(`.vm-iconbar button.vm-call-icon[aria-label='${label}'][aria-disabled='true']`);
        assert.equal(await button.evaluate((b) => b.title), "You're in a call");
      }
      await themeScreenshots(second.bobChat, join(artefacts, "call-buttons-in-a-call"));
      await (await second.annCall.waitForSelector(".vm-call-hangup")).click();
      for (const [who, app] of [["ann", ann.app], ["bob", bob.app]])
        await waitFor(`${who}'s call window closing`, () => !hasPage(app, "/call.html"), { timeout: 15000 });
    } finally {
      assert.equal((await service.control("streams/resume", { user: "bob" })).status, 200);
    }
  });
  it("tells someone who calls the one calling them that they are being called", async () => {
    const invite = await service.control("as/cat/call", { op: "invite", to: "bob", video: false });
    assert.ok(invite.body?.callId, `cat's call rings: ${JSON.stringify(invite.body)}`);
    const bobCat = await conversationPage(bob, "cat");
    await bobCat.waitForSelector(".vm-ringing", { timeout: 20000 });
    // A call of bob's to cat that crossed cat's ring before bob's windows knew of it.
    assert.equal((await openCallWindow(bob.buddyList, new URLSearchParams({ peer: "cat", video: "0" }))).ok, true);
    const bobCall = await bob.app.page("/call.html");
    await waitFor("the crossing's text", async () => (await statusOf(bobCall)) === "Cat is calling you.");
    await themeScreenshots(bobCall, join(artefacts, "call-crossing"));
    await waitFor("bob's call window closing", () => !hasPage(bob.app, "/call.html"), { timeout: 10000 });
    await pressRinging(bobCat, "Decline the call");
    await waitFor("cat's call declined", async () => (await lastRecord(service, "cat", "bob"))?.outcome === "declined");
  });

  it("rings in a buddy list whose page started while the ring's event went by", async () => {
    // The ring's event reaches no page of bob's: his stream carries nothing while it goes by.
    assert.equal((await service.control("streams/stall", { user: "bob" })).status, 200);
    let annCall;
    try {
      assert.equal((await openCallWindow(ann.buddyList, new URLSearchParams({ peer: "bob", video: "0" }))).ok, true);
      annCall = await ann.app.page("/call.html");
      await waitFor("ann's ringback text", async () => /^Calling /.test(await statusOf(annCall)));
      // bob's buddy list starts again, as it does after its page process ended.
      await bob.buddyList.reload();
      await bob.buddyList.waitForFunction(() => window.__vorn !== undefined, { timeout: 20000 });
      await listenRings(bob.buddyList);
      const bobChat = await conversationPage(bob, "ann");
      await bobChat.waitForSelector(".vm-ringing[role='alert']", { timeout: 20000 });
    } finally {
      assert.equal((await service.control("streams/resume", { user: "bob" })).status, 200);
    }
    await (await annCall.waitForSelector(".vm-call-hangup")).click();
    await waitFor("ann's call window closing", () => !hasPage(ann.app, "/call.html"), { timeout: 10000 });
  });

  it("names a peer whose program ended during the call as one who stopped answering", async () => {
    // The connection's own silence ends the call here, not the service's word that bob's session went.
    assert.equal((await service.control("settings", { callGoneMs: 120000 })).status, 204);
    const { annCall, bobChat } = await ringBob(ann, bob, false);
    await pressRinging(bobChat, "Answer with your voice");
    const bobCall = await bob.app.page("/call.html");
    for (const page of [annCall, bobCall]) await waitConnected(page);
    // bob's program and its engine's helpers end at once, as in a crash: nothing says goodbye.
    process.kill(-bob.app.child.pid, "SIGKILL");
    let shown = null;
    await waitFor("ann's call to end", async () => (shown = await statusOf(annCall)) === "Bob stopped answering.", { timeout: 30000 }).catch((error) => {
      throw new Error(`${error.message}; ann's call window last showed ${JSON.stringify(shown)}`);
    });
    await themeScreenshots(annCall, join(artefacts, "call-peer-stopped-answering"));
    await waitFor("the call's record", async () => (await lastRecord(service, "ann", "bob"))?.outcome === "ended", { timeout: 10000 });
  });
});
