#!/usr/bin/env node
// The benchmarks of `make bench`: each is measured against a reference taken in the same run and
// printed as a ratio, with its median and min–max over the runs. Measurements, not tests: nothing
// here passes or fails on a number. Runs under `xvfb-run -a dbus-run-session --` (see the Makefile).
//
//   node bench/run.mjs --build build [--runs 5] [--events 1000] [--only sealing,startup,session,idle,chat,history,scale]
// (`--only quit` measures the quit row alone: `session` holds it, behind the events.) Fewer than 5
// runs are for trying a change out, and `--idle-seconds` and `--chat-seconds` shorten those rows'
// windows the same way; the figures to compare take the defaults.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, openSync, readFileSync, readSync, readdirSync, statSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const { values: options } = parseArgs({
  options: {
    build: { type: "string", default: "build" },
    runs: { type: "string", default: "5" },
    events: { type: "string", default: "1000" },
    only: { type: "string", default: "sealing,startup,session,idle,chat,history,scale" },
    "scale-counts": { type: "string", default: "10,200,1000,3000" },
    "scale-runs": { type: "string", default: "3" },
    "scale-seconds": { type: "string", default: "20" },
    "idle-seconds": { type: "string", default: "30" },
    "chat-seconds": { type: "string", default: "60" },
  },
});
const build = resolve(options.build);
const runs = Math.max(1, Number(options.runs));
const idleSeconds = Math.max(1, Number(options["idle-seconds"]));
const eventCount = Math.max(1, Number(options.events));
const chatSeconds = Math.max(5, Number(options["chat-seconds"]));
const appBinary = join(build, "src", "vorn-messenger");
const bareBinary = join(build, "bench", "bench_bare_window");
const sealingBinary = join(build, "bench", "bench_sealing");
const chatReferenceBinary = join(build, "bench", "bench_chat_window");

// The end-to-end harness is shared with the tests; it names the program to start by VORN_APP.
process.env.VORN_APP = appBinary;
const { appEnvironment, freePort, invoke, makeHome, waitFor } = await import("../tests/e2e/harness.mjs");
const { devCaFile, startDevService } = await import("../tests/e2e/devservice.mjs");
const puppeteer = createRequire(new URL("../tests/e2e/package.json", import.meta.url))("puppeteer-core");
const browserStandIn = fileURLToPath(new URL("../tests/e2e/browser.mjs", import.meta.url));
const { chatRows } = await import("./chat.mjs");

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const settleMs = 3000;
const watchdogMs = 2000;
const documentBytes = Math.floor(19.5 * 1024 * 1024);

// ---- numbers ---------------------------------------------------------------------------------

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function spread(values, digits, unit = "") {
  const f = (v) => v.toFixed(digits) + unit;
  return `${f(median(values))} (${f(Math.min(...values))}–${f(Math.max(...values))})`;
}

// One line per measurement: the program, the reference and their ratio run by run.
function report(name, measured, reference, { unit = " ms", digits = 1, referenceName = "reference" } = {}) {
  const ratios = measured.map((value, i) => value / (Array.isArray(reference) ? reference[i] : reference));
  const referenceText = Array.isArray(reference) ? spread(reference, digits, unit) : `${reference.toFixed(digits)}${unit}`;
  console.log(`${name.padEnd(40)} ${spread(measured, digits, unit).padEnd(30)} ${referenceName} ${referenceText.padEnd(30)} ratio ${spread(ratios, 2)}`);
}

// ---- processes -------------------------------------------------------------------------------

// Every process below `root`, the root included (the web engine's helpers are its descendants).
function processTree(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // the process ended while the list was read
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

// What a process of the tree is, from its command line: the program itself (the browser process),
// or the web engine's helper by its --type (a utility by its service too).
function processKind(pid, root) {
  if (pid === root) return "main";
  // The web engine's helpers rewrite their command line as one text, the arguments apart by spaces.
  const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/);
  const flag = (name) => argv.find((arg) => arg.startsWith(`--${name}=`))?.slice(name.length + 3);
  const type = flag("type");
  if (!type) return argv[0].split("/").pop() || "other";
  if (type !== "utility") return type;
  const service = flag("utility-sub-type") ?? "";
  return `utility:${service.split(".")[0] || "other"}`;
}

// The page frames of the resident pages of a process, from its page map (the frames read as 0
// without the rights to see them: then nothing is answered).
function residentFrames(pid) {
  const ranges = [];
  let range = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (head) range = [parseInt(head[1], 16), parseInt(head[2], 16)];
    else if (range && /^Rss:\s+[1-9]/.test(line)) ranges.push(range);
  }
  const frames = [];
  const fd = openSync(`/proc/${pid}/pagemap`, "r");
  try {
    const buffer = Buffer.alloc(8 << 16);
    for (const [from, to] of ranges) {
      for (let page = from / 4096; page < to / 4096;) {
        const count = Math.min(to / 4096 - page, buffer.length / 8);
        const read = readSync(fd, buffer, 0, count * 8, page * 8) / 8;
        for (let i = 0; i < read; i++) {
          const high = buffer.readUInt32LE(i * 8 + 4);
          if (!(high & 0x80000000)) continue;
          const frame = (high & 0x7fffff) * 2 ** 32 + buffer.readUInt32LE(i * 8);
          if (frame === 0) return null;
          frames.push(frame);
        }
        if (read < count) break;
        page += count;
      }
    }
  } finally {
    closeSync(fd);
  }
  return frames;
}

// The memory of each process of the tree, in MiB, with its kind. PSS as the kernel counts it
// divides a shared page among every process that maps it, those of other programs too: on a
// machine where others run the same web engine its libraries' pages are spread over them, and the
// figure follows what else runs. Where the page maps can be read (as root), a page is divided among
// the processes of the tree alone: the PSS the tree would have by itself.
function treePss(root) {
  const processes = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      processes.push({ pid, kind: processKind(pid, root), mib: kib / 1024, frames: residentFrames(pid) });
    } catch {
      // the process ended while the tree was read
    }
  }
  if (processes.some(({ frames }) => frames === null)) return processes.map(({ kind, mib }) => ({ kind, mib }));
  const sharers = new Map();
  for (const { frames } of processes) for (const frame of frames) sharers.set(frame, (sharers.get(frame) ?? 0) + 1);
  return processes.map(({ kind, frames }) => ({
    kind,
    mib: frames.reduce((sum, frame) => sum + 1 / sharers.get(frame), 0) * 4096 / 1024 / 1024,
  }));
}

const totalMiB = (processes) => processes.reduce((sum, { mib }) => sum + mib, 0);

// One line for the processes of the runs, kind by kind: how many there were and the median of their
// PSS added up, over the runs.
function reportBreakdown(name, runsOfProcesses) {
  const kinds = [...new Set(runsOfProcesses.flat().map(({ kind }) => kind))];
  const byKind = kinds.map((kind) => {
    const ofKind = runsOfProcesses.map((processes) => processes.filter((p) => p.kind === kind));
    const count = median(ofKind.map((processes) => processes.length));
    return { kind, count, mib: median(ofKind.map(totalMiB)) };
  }).sort((a, b) => b.mib - a.mib);
  const parts = byKind.map(({ kind, count, mib }) => `${kind}${count === 1 ? "" : ` ×${count}`} ${mib.toFixed(1)}`);
  console.log(`${name.padEnd(40)} ${parts.join(", ")} (MiB, medians)`);
}

const clockTicks = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;

// The CPU time (user + system, in seconds) of every process of the tree below `root`, by pid.
function treeCpu(root) {
  const times = new Map();
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
      times.set(pid, { seconds: (Number(fields[11]) + Number(fields[12])) / clockTicks, kind: processKind(pid, root) });
    } catch {
      // the process ended while the tree was read
    }
  }
  return times;
}

// The cores used by the tree of `root` while `during` runs: the main process, the whole tree and
// each kind of process. A process that started meanwhile counts from zero; one that ended is lost.
async function treeCores(root, during) {
  const before = treeCpu(root);
  const started = now();
  await during();
  const after = treeCpu(root);
  const seconds = (now() - started) / 1000;
  const byKind = {};
  let total = 0;
  for (const [pid, { seconds: cpu, kind }] of after) {
    const used = cpu - (before.get(pid)?.seconds ?? 0);
    total += used;
    byKind[kind] = (byKind[kind] ?? 0) + used / seconds;
  }
  return { main: byKind.main ?? 0, total: total / seconds, byKind };
}

function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

function environment(home, extra = {}) {
  const env = { ...appEnvironment(home, 0), ...extra };
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  // The web engine's sandbox does not run for root; anyone else keeps it.
  if (process.getuid() !== 0) delete env.QTWEBENGINE_DISABLE_SANDBOX;
  return env;
}

// Starts `binary` with the remote-debugging port on and connects to it; `startedAt` is the moment
// just before the process was started, on the same clock as the pages' `performance.timeOrigin`.
async function launch(binary, env) {
  const port = await freePort();
  const startedAt = now();
  const child = spawn(binary, [], {
    env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  const browserURL = `http://127.0.0.1:${port}`;
  let browser;
  try {
    await waitFor(`the remote-debugging port of ${binary}`, async () => (await fetch(`${browserURL}/json/version`)).ok, { timeout: 60000, interval: 20 });
    browser = await puppeteer.connect({ browserURL, defaultViewport: null, protocolTimeout: 120000 });
  } catch (error) {
    process.kill(-child.pid, "SIGKILL");
    throw new Error(`${error.message}\n${output}`);
  }
  return {
    child,
    startedAt,
    async page(prefix) {
      return waitFor(`the page ${prefix}`, async () => {
        for (const target of browser.targets()) {
          if (target.type() === "page" && target.url().startsWith(prefix)) return target.page();
        }
        return null;
      }, { timeout: 60000, interval: 20 });
    },
    async stop() {
      browser.disconnect();
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const ended = await Promise.race([exited, sleep(10000).then(() => null)]);
      // The group holds the web engine's helpers; it is ours, started above.
      try {
        process.kill(-child.pid, ended ? "SIGTERM" : "SIGKILL");
      } catch {
        // nothing of the group runs any more
      }
      await exited;
    },
  };
}

// When the page first painted (`first-paint`), or first drew something of its own, text or a picture
// (`first-contentful-paint`), on the same clock as `now()`. The app's windows get their background in
// the page's colour from the shell, so the engine records a paint only once the page draws over it.
async function paintAt(page, name) {
  return waitFor(`the page's ${name}`, () =>
    page.evaluate((name) => {
      const paint = performance.getEntriesByType("paint").find((entry) => entry.name === name);
      return paint ? performance.timeOrigin + paint.startTime : null;
    }, name),
  { timeout: 60000, interval: 20 });
}

const firstPaint = (page) => paintAt(page, "first-paint");

// Opens a conversation window for each peer and waits until each is ready: its client knows whether
// the messenger is signed in, and a signed-in window has drawn its conversation. Without a signed-in
// messenger the page draws no window of its own (the window shows its background alone, and the
// engine records no paint): its page being mounted with its client's answer is all that comes.
async function openConversations(app, buddyList, peers) {
  const pages = [];
  for (const peer of peers) {
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: `chat-${peer}`, url: `chat.html?peer=${peer}`, title: peer },
    });
    if (!opened.ok) throw new Error(`the conversation with ${peer} did not open: ${opened.error}`);
    const page = await app.page(`vorn-app://localhost/chat.html?peer=${peer}`);
    const conn = await waitFor(`the conversation with ${peer} to know whether the messenger is signed in`, () =>
      page.evaluate(() => {
        const conn = document.querySelector(".vm-root[data-conn]")?.getAttribute("data-conn");
        return conn && conn !== "loading" && conn !== "signing-in" ? conn : null;
      }),
    { timeout: 60000, interval: 20 });
    if (conn === "online" || conn === "reconnecting") await paintAt(page, "first-contentful-paint");
    pages.push(page);
  }
  return pages;
}

// ---- start-up and memory ---------------------------------------------------------------------

async function startupAndMemory(keyringHome) {
  const results = { appStart: [], bareStart: [], appPss: [], barePss: [], bareProcesses: [], signedInPss: [], signedInProcesses: [] };
  for (let run = 0; run < runs; run++) {
    for (const which of ["bare", "app"]) {
      const home = makeHome();
      const program = await launch(which === "app" ? appBinary : bareBinary, environment(home));
      try {
        const page = await program.page(which === "app" ? "vorn-app://localhost/index.html" : "bench-page://");
        // What the user waits for: the bare window's line, the app's sign-in screen.
        const painted = await paintAt(page, "first-contentful-paint");
        results[`${which}Start`].push(painted - program.startedAt);
        if (which === "app") {
          // Signed out, the buddy list closes every conversation window as it starts: open them after.
          await page.waitForSelector("button.vm-signin-btn", { timeout: 60000 });
          await openConversations(program, page, ["bob", "cat"]);
        }
        await sleep(settleMs);
        const processes = treePss(program.child.pid);
        results[`${which}Pss`].push(totalMiB(processes));
        if (which === "bare") results.bareProcesses.push(processes);
      } finally {
        await program.stop();
        home.remove();
      }
    }
    await signedInSession(keyringHome, async ({ app, buddyList }) => {
      await openConversations(app, buddyList, ["bob", "cat"]);
      await sleep(settleMs);
      const processes = treePss(app.child.pid);
      results.signedInPss.push(totalMiB(processes));
      results.signedInProcesses.push(processes);
    });
  }
  report("start-up to first contentful paint", results.appStart, results.bareStart, { referenceName: "bare window" });
  report("memory (PSS, list + 2 chats)", results.appPss, results.barePss, { unit: " MiB", referenceName: "bare window" });
  report("memory (PSS, list + 2 chats, signed in)", results.signedInPss, results.barePss, { unit: " MiB", referenceName: "bare window" });
  reportBreakdown("  per process, signed in", results.signedInProcesses);
  reportBreakdown("  per process, bare window", results.bareProcesses);
}

// ---- events and quit, signed in against the development service ----------------------------

// Reads the service's event stream for `token` as a plain client would; calls `onEvent` with each
// messenger event and when it arrived.
function referenceStream(origin, token, onEvent) {
  const request = httpsRequest(new URL("/api/events", origin), {
    headers: { authorization: `Bearer ${token}`, accept: "text/event-stream" },
    ca: readFileSync(devCaFile),
    agent: false,
  });
  const opened = new Promise((done, fail) => {
    request.on("response", (response) => {
      if (response.statusCode !== 200) return fail(new Error(`the event stream answered ${response.statusCode}`));
      let buffer = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => {
        const at = now();
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const record = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const name = /^event: ?(.*)$/m.exec(record)?.[1];
          const data = /^data: ?(.*)$/m.exec(record)?.[1];
          if (name === "messenger" && data) onEvent(JSON.parse(data), at);
        }
      });
      done();
    });
    request.on("error", fail);
  });
  request.end();
  return { opened, close: () => request.destroy() };
}

// Every window's listener records when each bench event arrived.
async function listenForBenchEvents(page) {
  await page.evaluate(() => {
    window.__bench = { arrivals: {}, count: 0 };
    window.__vorn.listen("messenger-signal", (signal) => {
      if (signal.type !== "event" || signal.event?.type !== "bench") return;
      window.__bench.arrivals[signal.event.seq] = performance.timeOrigin + performance.now();
      window.__bench.count++;
    });
  });
}

// The process that owns a name on the session bus.
function busOwner(name) {
  const asked = spawnSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.GetConnectionUnixProcessID", `string:${name}`], { encoding: "utf8" });
  const pid = /uint32 (\d+)/.exec(asked.stdout ?? "")?.[1];
  return pid ? Number(pid) : null;
}

// An unlocked keyring of this run's own on this run's session bus; answers the daemon's process id.
async function startKeyring(home) {
  const env = { ...process.env, HOME: home.root };
  // Without a display the keyring's prompter cannot show (and wait for) a dialog no one answers.
  delete env.DISPLAY;
  const started = spawnSync("sh", ["-c", "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null"], { env, encoding: "utf8" });
  if (started.status !== 0) throw new Error(`the keyring did not start: ${started.stderr}`);
  return waitFor("the keyring on the session bus", () => busOwner("org.freedesktop.secrets"), { timeout: 20000 });
}

async function signedInSession(keyringHome, body, serviceArgs = []) {
  const home = makeHome();
  const service = await startDevService({ args: serviceArgs });
  let app;
  try {
    app = await launch(appBinary, environment(home, { VORN_DEV_SERVICE_ORIGIN: service.origin, BROWSER: browserStandIn, VORN_DEV_CA: devCaFile }));
    const buddyList = await app.page("vorn-app://localhost/index.html");
    await buddyList.waitForFunction(() => window.__vorn !== undefined, { timeout: 60000 });
    await buddyList.evaluate(() => {
      window.__connected = false;
      window.__vorn.listen("messenger-signal", (signal) => {
        if (signal.type === "connected") window.__connected = true;
      });
    });
    const signedIn = await invoke(buddyList, "sign_in");
    if (!signedIn.ok || !signedIn.value.signedIn) throw new Error(`the sign-in failed: ${JSON.stringify(signedIn)}`);
    await waitFor("the event stream's connected signal", () => buddyList.evaluate(() => window.__connected), { timeout: 30000 });
    const token = spawnSync("secret-tool", ["lookup", "service", "net.vorn.messenger", "account", `${service.origin}/`], {
      env: { ...process.env, HOME: keyringHome.root },
      encoding: "utf8",
    }).stdout.trim();
    await body({ app, buddyList, service, token, home });
  } finally {
    await app?.stop();
    service.stop();
    home.remove();
  }
}

async function events({ app, buddyList, service, token }) {
  const chats = await openConversations(app, buddyList, ["bob", "cat"]);
  const windows = [buddyList, ...chats];
  for (const page of windows) await listenForBenchEvents(page);
  let referenceArrivals = {};
  const reference = referenceStream(service.origin, token, (event, at) => {
    if (event.type === "bench") referenceArrivals[event.seq] = at;
  });
  await reference.opened;
  const rounds = { appP50: [], appP99: [], referenceP50: [], referenceP99: [] };
  try {
    for (let round = 0; round < runs; round++) {
      referenceArrivals = {};
      for (const page of windows) await page.evaluate(() => Object.assign(window.__bench, { arrivals: {}, count: 0 }));
      const sentAt = [];
      for (let seq = 0; seq < eventCount; seq++) {
        sentAt[seq] = now();
        const sent = await service.control("event", { user: "ann", event: { type: "bench", seq } });
        if (sent.status !== 200) throw new Error(`the service did not take the event: ${JSON.stringify(sent)}`);
        // One event at a time: the next goes once every window and the plain client have this one.
        await waitFor(`event ${seq} in the plain client`, () => referenceArrivals[seq] !== undefined, { timeout: 10000, interval: 1 });
        for (const page of windows) {
          await waitFor(`event ${seq} in every window`, () => page.evaluate((n) => window.__bench.count >= n, seq + 1), { timeout: 10000, interval: 1 });
        }
      }
      const arrivals = await Promise.all(windows.map((page) => page.evaluate(() => window.__bench.arrivals)));
      const appLatency = sentAt.map((at, seq) => Math.max(...arrivals.map((a) => a[seq])) - at);
      const referenceLatency = sentAt.map((at, seq) => referenceArrivals[seq] - at);
      rounds.appP50.push(percentile(appLatency, 50));
      rounds.appP99.push(percentile(appLatency, 99));
      rounds.referenceP50.push(percentile(referenceLatency, 50));
      rounds.referenceP99.push(percentile(referenceLatency, 99));
    }
  } finally {
    reference.close();
  }
  report(`event to all 3 windows, p50 (${eventCount})`, rounds.appP50, rounds.referenceP50, { digits: 2, referenceName: "plain client" });
  report(`event to all 3 windows, p99 (${eventCount})`, rounds.appP99, rounds.referenceP99, { digits: 2, referenceName: "plain client" });
}

async function quit({ buddyList, service, home }) {
  const folder = createHash("sha256").update(`${service.origin}/`).digest("hex");
  const file = join(home.dataHome, "net.vorn.messenger", folder, "messenger.bin");
  const results = { write: [], account: [], read: [], readAccount: [] };
  let bytes = 0;
  for (let run = 0; run < runs; run++) {
    const measured = await buddyList.evaluate(async (size, run) => {
      // A document of cached conversations, some of it outside ASCII, of about `size` bytes.
      const line = `{"id":"${run}-00000000","from":"ann","text":"a line of the conversation, grüße"},`;
      const lines = Math.floor((size - 32) / new TextEncoder().encode(line).length);
      const document = `{"v":1,"run":${run},"lines":[${line.repeat(lines).slice(0, -1)}]}`;
      const started = performance.now();
      const write = window.__vorn.invoke("cache_write", { json: document }).then(() => performance.now() - started);
      // Another command asked while the document is saved.
      const account = window.__vorn.invoke("account").then(() => performance.now() - started);
      const [writeMs, accountMs] = await Promise.all([write, account]);
      const readStarted = performance.now();
      const reading = window.__vorn.invoke("cache_read").then((text) => [text, performance.now() - readStarted]);
      // Another command asked while the document is read.
      const readAccount = window.__vorn.invoke("account").then(() => performance.now() - readStarted);
      const [[read, readMs], readAccountMs] = await Promise.all([reading, readAccount]);
      return { writeMs, accountMs, readMs, readAccountMs, same: read === document, bytes: new TextEncoder().encode(document).length };
    }, documentBytes, run);
    if (!measured.same) throw new Error("cache_read did not answer the document written");
    const stored = statSync(file).size;
    if (stored !== measured.bytes + 28) throw new Error(`the document on disk has ${stored} bytes, not ${measured.bytes + 28}`);
    bytes = measured.bytes;
    results.write.push(measured.writeMs);
    results.account.push(measured.accountMs);
    results.read.push(measured.readMs);
    results.readAccount.push(measured.readAccountMs);
  }
  const mib = (bytes / 1024 / 1024).toFixed(1);
  report(`quit: persist ${mib} MiB (cache_write)`, results.write, watchdogMs, { referenceName: "quit watchdog" });
  report("  account asked during the persist", results.account, watchdogMs, { referenceName: "quit watchdog" });
  report(`  cache_read of ${mib} MiB`, results.read, watchdogMs, { referenceName: "quit watchdog" });
  report("  account asked during the read", results.readAccount, results.read, { referenceName: "the read" });
}

// ---- chatting, signed in against the development service with its scripted peer ------------

// Signs the buddy list in to the messenger as the user does, and opens the conversation with `peer`
// once its composer takes text.
async function openChat(app, buddyList, peer) {
  const button = await buddyList.waitForSelector("button.vm-signin-btn", { timeout: 30000 });
  await button.click();
  await buddyList.waitForSelector(".vm-signin", { hidden: true, timeout: 30000 });
  const [chat] = await openConversations(app, buddyList, [peer]);
  await chat.waitForSelector("textarea.vm-textarea:not([disabled])", { timeout: 30000 });
  await chat.waitForSelector("button.vm-send", { timeout: 30000 });
  return chat;
}

// A minute of chatting against the bare engine doing the same work (bench/chat.mjs).
async function chatting(keyringHome) {
  await chatRows({
    runs, seconds: chatSeconds, settleMs, referenceBinary: chatReferenceBinary,
    session: (body) => signedInSession(keyringHome, body, ["--peer", "bob"]),
    openChat, launch, makeHome, environment, firstPaint, treeCores, report, spread, loadAverage, waitFor, now, sleep,
  });
}

// ---- idle ------------------------------------------------------------------------------------

// What the program costs while nobody does anything: the sign-in screen, the buddy list signed in
// with the seed's offline and pending contacts, and the same with every window hidden, each against
// the bare window, idle as long.
async function idle(keyringHome) {
  const results = { bare: [], signIn: [], visible: [], hidden: [] };
  for (let run = 0; run < runs; run++) {
    const bareHome = makeHome();
    const bare = await launch(bareBinary, environment(bareHome));
    try {
      await firstPaint(await bare.page("bench-page://"));
      await sleep(settleMs);
      results.bare.push((await treeCores(bare.child.pid, () => sleep(idleSeconds * 1000))).total);
    } finally {
      await bare.stop();
      bareHome.remove();
    }
    const home = makeHome();
    const signedOut = await launch(appBinary, environment(home));
    try {
      const page = await signedOut.page("vorn-app://localhost/index.html");
      await page.waitForSelector("button.vm-signin-btn", { timeout: 60000 });
      await sleep(settleMs);
      results.signIn.push((await treeCores(signedOut.child.pid, () => sleep(idleSeconds * 1000))).total);
    } finally {
      await signedOut.stop();
      home.remove();
    }
    await signedInSession(keyringHome, async ({ app, buddyList }) => {
      // The messenger itself is signed out in a fresh home: its sign-in screen asks first.
      await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 60000 });
      await buddyList.click("::-p-text(Sign In)");
      for (const state of ["offline", "pending"]) {
        await buddyList.waitForSelector(`.vm-contact-coin[data-state="${state}"]`, { timeout: 60000 });
      }
      await sleep(settleMs);
      results.visible.push((await treeCores(app.child.pid, () => sleep(idleSeconds * 1000))).total);
      // What closing the buddy list to the tray does; no other window is open.
      const hidden = await invoke(buddyList, "plugin:window|hide", { label: "buddy-list" });
      if (!hidden.ok) throw new Error(`the buddy list did not hide: ${hidden.error}`);
      await waitFor("the buddy list's page to be hidden", () => buddyList.evaluate(() => document.visibilityState === "hidden"), { timeout: 10000 });
      await sleep(settleMs);
      results.hidden.push((await treeCores(app.child.pid, () => sleep(idleSeconds * 1000))).total);
    });
  }
  const options = { unit: " cores", digits: 3, referenceName: "bare window" };
  report("idle CPU, sign-in screen, visible", results.signIn, results.bare, options);
  report("idle CPU, signed in, visible", results.visible, results.bare, options);
  report("idle CPU, signed in, hidden", results.hidden, results.bare, options);
}

// ---- sealing ---------------------------------------------------------------------------------

function sealing() {
  const made = spawnSync(sealingBinary, [String(runs)], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`bench_sealing failed: ${made.stderr}`);
  const r = JSON.parse(made.stdout);
  const mib = (r.bytes / 1024 / 1024).toFixed(0);
  report(`seal ${mib} MiB`, r.seal, r.seal_reference, { digits: 2, referenceName: "OpenSSL" });
  report(`open ${mib} MiB`, r.open, r.open_reference, { digits: 2, referenceName: "OpenSSL" });
  report(`read and open ${mib} MiB from disk`, r.read_document, r.open_reference, { digits: 2, referenceName: "OpenSSL" });
}

console.log(`vorn-messenger benchmarks: median (min–max) over ${runs} runs; ratio = program / reference, run by run`);
const only = new Set(options.only.split(","));
if (only.has("sealing")) sealing();
// One keyring for every launch, so that no launch starts one of its own through the bus.
const keyringHome = makeHome();
const keyring = await startKeyring(keyringHome);
try {
  if (only.has("startup")) await startupAndMemory(keyringHome);
  if (only.has("session") || only.has("quit")) {
    await signedInSession(keyringHome, async (session) => {
      if (only.has("session")) await events(session);
      await quit(session);
    });
  }
  if (only.has("idle")) await idle(keyringHome);
  if (only.has("chat")) await chatting(keyringHome);
  if (only.has("history")) {
    const { history } = await import("./history.mjs");
    await history({ runs, keyringHome, signedInSession, openConversations, now, sleep, settleMs, treePss, totalMiB, median, spread });
  }
  if (only.has("scale")) {
    const seconds = Math.max(2, Number(options["scale-seconds"]));
    const tools = { signedInSession, treeCores, treePss, totalMiB, reportBreakdown, spread, median, percentile, loadAverage, invoke, waitFor, settleMs };
    await (await import("./scale.mjs")).scale(keyringHome, tools, {
      counts: options["scale-counts"].split(",").map(Number),
      runs: Math.max(1, Number(options["scale-runs"])),
      idleSeconds: seconds,
      changeSeconds: seconds,
    });
  }
} finally {
  // The daemon this run started, found by its name on this run's own bus (it may have ended by itself).
  try {
    process.kill(keyring, "SIGTERM");
  } catch {
    // it is gone already
  }
  keyringHome.remove();
}
