// Starts the real app under the test's own display and bus and connects to its pages over the
// web engine's remote-debugging port. The port is enabled from this environment only.
import assert from "node:assert/strict";
import { spawn, spawnSync, execFile } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { promisify } from "node:util";
import puppeteer from "puppeteer-core";
import { devCaFile, startDevService } from "./devservice.mjs";

export const run = promisify(execFile);

export const appBinary = process.env.VORN_APP;
if (!appBinary) throw new Error("VORN_APP must name the program to test");

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Ports of this suite's own. Each suite has an X display of its own (support/own-display.sh), whose
// number no other running suite has, and from it a block of ports below the range the kernel hands
// out (to `freePort`, to every outgoing connection): no suite alongside and no connection takes them,
// and the app's debugging port or a service's address stays this suite's between the pick and the
// listen, or while the service is away.
// 120 blocks of 100 from 20000 end below 32768, where the kernel's range usually starts.
const portsPerSuite = 100;
let portsTaken = 0;

function ownPortBlock() {
  const display = /^:(\d+)(\.\d+)?$/.exec(process.env.DISPLAY ?? "");
  if (!display) return null;
  const first = 20000 + (Number(display[1]) % 120) * portsPerSuite;
  const [kernelFirst] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
  return first + portsPerSuite <= kernelFirst ? first : null;
}

function portIsFree(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

/**
 * A port on 127.0.0.1 for this suite alone (see `ownPortBlock`), taken in turn from the suite's block
 * and passing over one something else listens on; a free port of the kernel's where the display has no
 * number of its own.
 */
export async function suitePort() {
  const first = ownPortBlock();
  if (first === null) return freePort();
  for (let tries = 0; tries < portsPerSuite; tries++) {
    const port = first + (portsTaken++ % portsPerSuite);
    if (await portIsFree(port)) return port;
  }
  throw new Error(`every port of this suite's block ${first}-${first + portsPerSuite - 1} is in use`);
}

/** A fresh data folder and runtime folder for one or more launches of the app. */
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "vorn-e2e-"));
  return {
    root,
    dataHome: join(root, "data"),
    runtimeDir: root,
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

export function appEnvironment(home, port) {
  return {
    ...process.env,
    XDG_DATA_HOME: home.dataHome,
    XDG_RUNTIME_DIR: home.runtimeDir,
    QTWEBENGINE_REMOTE_DEBUGGING: port ? `127.0.0.1:${port}` : "",
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
    // The app keeps secrets through the session bus; a home of its own keeps them out of the real one.
    HOME: home.root,
  };
}

/** Every file below `folder` whose name passes `test`. */
export function filesBelow(folder, test) {
  const found = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...filesBelow(path, test));
    else if (test(name)) found.push(path);
  }
  return found;
}

/** Polls `check` until it answers something truthy; after `timeout` ms it fails naming `what`. */
export async function waitFor(what, check, { timeout = 20000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

/** The processes of the group `pgid` that still run, as "pid name" (zombies run nothing and are left out). */
function groupMembers(pgid) {
  const members = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended while the folder was read
    }
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    const close = stat.lastIndexOf(")");
    const [state, , pgrp] = stat.slice(close + 2).split(" ");
    if (Number(pgrp) === pgid && state !== "Z") members.push(`${entry} ${stat.slice(stat.indexOf("(") + 1, close)}`);
  }
  return members;
}

/**
 * Stops the app's process group (the app, its web-engine helpers and any copy it started again), by
 * its id, and waits until none of it runs: what still runs may yet write into the app's folders.
 */
async function stopGroup(child) {
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    return; // nothing of the group runs any more
  }
  try {
    await waitFor(`the app's process group ${child.pid} to end`, () => groupMembers(child.pid).length === 0);
  } catch (error) {
    const left = groupMembers(child.pid);
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
    throw new Error(`${error.message}; still running: ${left.join(", ")}`);
  }
}

/** The TCP ports on 127.0.0.1 that the process `pid` listens on, from the kernel's tables. */
function listeningPorts(pid) {
  const sockets = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const socket = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (socket) sockets.add(socket[1]);
    } catch {
      // closed while the folder was read
    }
  }
  const ports = [];
  // "sl local_address rem_address st ... inode": addresses in hex, 0A is a listening socket.
  for (const line of readFileSync(`/proc/${pid}/net/tcp`, "utf8").trim().split("\n").slice(1)) {
    const fields = line.trim().split(/\s+/);
    const [address, port] = fields[1].split(":");
    if (address === "0100007F" && fields[3] === "0A" && sockets.has(fields[9])) ports.push(parseInt(port, 16));
  }
  return ports;
}

/**
 * Whether the debugging server at `port` answers and is the app `child`'s: a server of something
 * else at that port is never driven as the app.
 */
async function debuggingServerUp(child, port) {
  if (!(await fetch(`http://127.0.0.1:${port}/json/version`)).ok) return false;
  if (!listeningPorts(child.pid).includes(port)) throw new Error(`port ${port} answers, but not from the app`);
  return true;
}

/**
 * Launches the app (`program`, the built one unless given) and answers a handle with its process and a connected browser. When the app
 * never offers its debugging port (or ends first), it is stopped and its output is in the error.
 */
export async function launchApp(home, extraEnvironment = {}, program = appBinary) {
  const port = await suitePort();
  const env = { ...appEnvironment(home, port), ...extraEnvironment };
  // A group of its own, so that a copy the app starts again (a restart) is stopped with it.
  const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const endedFirst = exited.then((outcome) => {
    throw new Error(`the app ended before its debugging port came up (${JSON.stringify(outcome)})`);
  });
  endedFirst.catch(() => {}); // seen by the race below, or the app ended after the port came up
  let browser;
  try {
    await Promise.race([waitFor(`the remote-debugging port ${port} of the app (pid ${child.pid})`, () => debuggingServerUp(child, port)), endedFirst]);
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null, protocolTimeout: 20000 });
  } catch (error) {
    const stopped = await stopGroup(child).then(
      () => "",
      (stopError) => `\n${stopError.message}`,
    );
    throw new Error(`${error.message}${stopped}\n--- the app's output ---\n${output}`);
  }
  return {
    child,
    browser,
    exited,
    output: () => output,
    /** The page of the window whose address is at `path` of the app's origin. */
    async page(path) {
      try {
        return await waitFor(`the page ${path}`, async () => {
          for (const target of this.browser.targets()) {
            if (target.type() === "page" && target.url().startsWith(`vorn-app://localhost${path}`)) return target.page();
          }
          return null;
        });
      } catch (error) {
        throw new Error(`${error.message}\n--- the app's output ---\n${output}`);
      }
    },
    async stop() {
      this.browser.disconnect();
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const outcome = await exited;
      await stopGroup(child);
      return outcome;
    },
  };
}

/**
 * Records, in a debugging session of its own on the page target `target`, what the page logs as an
 * error, throws uncaught, or is refused under its content security policy. Enabling the session's
 * runtime and log hands it what the page logged before it attached, so a watch started once the
 * window is found still sees everything from the page's first script on.
 */
export async function watchFromStart(target) {
  const session = await target.createCDPSession();
  const problems = [];
  session.on("Runtime.consoleAPICalled", ({ type, args }) => {
    if (type === "error" || type === "assert") problems.push(`console: ${args.map((arg) => arg.value ?? arg.description ?? arg.type).join(" ")}`);
  });
  session.on("Runtime.exceptionThrown", ({ exceptionDetails }) => {
    problems.push(`uncaught: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
  });
  // Messages of the engine itself (policy refusals, failed loads) come as log entries.
  session.on("Log.entryAdded", ({ entry }) => {
    if (entry.level === "error" || /Content Security Policy/i.test(entry.text)) problems.push(`log (${entry.source}): ${entry.text}${entry.url ? ` at ${entry.url}` : ""}`);
  });
  await session.send("Runtime.enable");
  await session.send("Log.enable");
  return { problems, stop: () => session.detach().catch(() => {}) };
}

/**
 * Signs the buddy list `page` in: the account through the stand-in browser, then the messenger's Sign In,
 * and waits for `shown` (the contact list's first row unless another selector is given).
 */
export async function signInToMessenger(page, shown = ".vm-list .vm-row") {
  assert.equal((await invoke(page, "sign_in")).ok, true);
  await page.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
  await page.click("::-p-text(Sign In)");
  await page.waitForSelector(shown, { timeout: 30000 });
}

/**
 * Saves a screenshot of `page` in the light and then the dark theme as `{path}-light.png` and
 * `{path}-dark.png`, once what fades or slides in stands still, and goes back to the light theme.
 */
export async function themeScreenshots(page, path) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    await waitFor(`the ${scheme} theme`, () => page.evaluate((want) => document.documentElement.dataset.theme === want, scheme));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
    await page.screenshot({ path: `${path}-${scheme}.png` });
  }
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
}

/** Calls a native command from a page, answering {ok, value} or {ok: false, error}. */
export async function invoke(page, cmd, args = {}) {
  return page.evaluate(
    async (cmd, args) => {
      try {
        return { ok: true, value: await window.__vorn.invoke(cmd, args) };
      } catch (error) {
        return { ok: false, error: String(error && error.message ? error.message : error) };
      }
    },
    cmd,
    args,
  );
}

/** The X window of the app's buddy list: its id, geometry and window-manager hints. */
export async function xWindow(title) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
  const id = stdout.trim().split("\n")[0];
  const info = (await run("xwininfo", ["-id", id])).stdout;
  const hints = (await run("xprop", ["-id", id])).stdout;
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    id,
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
    hints,
  };
}

/**
 * Waits until the X server's keyboard focus is on the window titled `title`. Keys typed with xdotool go
 * wherever that focus is, and the app may hold a window for focused a moment before the window manager
 * has given it the focus (after the focused window hid, the focus is nobody's for a while).
 */
export async function waitForXFocus(title) {
  await waitFor(`the X server's keyboard focus on the window "${title}"`, async () => (await run("xdotool", ["getwindowfocus", "getwindowname"])).stdout.trim() === title);
}

/** A program of the test's own (a watcher, a server), its output kept; `stop` ends it by its PID. */
export function startHelper(command, args, what) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let errors = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (errors += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    child,
    output: () => output,
    errors: () => errors,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
    what,
  };
}

/**
 * A tray host of the test's own: the status-notifier watcher on the session bus (VORN_SNI_WATCHER),
 * started before the app so that its icon registers. `item()` waits for the icon registered last (a
 * restarted app registers anew) and answers its bus name and path.
 */
export async function startTrayHost() {
  const watcher = startHelper(process.env.VORN_SNI_WATCHER, [], "the status-notifier watcher");
  await waitFor("the watcher to take its name", () => watcher.output().startsWith("ready\n"));
  const registered = () => watcher.output().split("\n").slice(1).filter(Boolean);
  return {
    stop: () => watcher.stop(),
    output: () => watcher.output(),
    async item(count = 1) {
      await waitFor(`the tray icon to register (${count} so far)`, () => registered().length >= count);
      const [name, path] = registered().at(-1).split(" ");
      return { name, path };
    },
  };
}

/** Calls `method` of the tray icon `item` (as `startTrayHost` names it) on its object `path`; answers what gdbus prints. */
export async function trayCall(item, path, method, ...args) {
  return (await run("gdbus", ["call", "--session", "--dest", item.name, "--object-path", path, "--method", method, "--", ...args])).stdout;
}

/** A property of the tray icon `item`, as gdbus prints it. */
export const trayProperty = (item, name) => trayCall(item, item.path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name);

/** The tray icon's menu as the desktop reads it: its items with their ids, labels and check marks, and a click by label. */
export async function trayMenu(item) {
  const menuPath = /objectpath '([^']+)'/.exec(await trayProperty(item, "Menu"))[1];
  const layout = await trayCall(item, menuPath, "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []");
  const items = [...layout.matchAll(/\((\d+), \{([^}]*)\}, (?:@av )?\[\]\)/g)].map(([, id, properties]) => ({
    id: Number(id),
    label: /'label': <'([^']*)'>/.exec(properties)?.[1] ?? null,
    separator: /'type': <'separator'>/.test(properties),
    checked: /'toggle-state': <(\d+)>/.exec(properties)?.[1] === "1",
  }));
  const click = (label) => {
    const found = items.find((entry) => entry.label === label);
    assert.ok(found, `the item "${label}" in ${layout}`);
    return trayCall(item, menuPath, "com.canonical.dbusmenu.Event", String(found.id), "clicked", "<0>", "0");
  };
  return { items, click };
}

/** A window manager on the test's display, so that moving, focusing and minimising windows means something. */
export async function startWindowManager() {
  // The display outlives the suites (it never resets), and an openbox that ended leaves its check
  // window's id on the root: only the one this openbox sets counts.
  await run("xprop", ["-root", "-remove", "_NET_SUPPORTING_WM_CHECK"]);
  const child = spawn("openbox", ["--sm-disable"], { stdio: ["ignore", "pipe", "pipe"] });
  // Openbox writes its own messages (no display, another window manager) on its standard output.
  let errors = "";
  child.stdout.on("data", (chunk) => (errors += chunk));
  child.stderr.on("data", (chunk) => (errors += chunk));
  let ended = null;
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve((ended = { code, signal }))));
  try {
    await waitFor("openbox to manage the display", async () => {
      if (ended) return true; // said below
      const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]);
      return /window id/.test(stdout);
    });
  } catch (error) {
    child.kill("SIGTERM");
    await exited;
    throw new Error(`${error.message}; openbox said: ${errors || "nothing"}`);
  }
  if (ended) throw new Error(`openbox ended (${JSON.stringify(ended)}) before managing the display; it said: ${errors || "nothing"}`);
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * Follows every move of the X window `id` (of its window-manager frame, when it has one) as the X
 * server reports it. `places()` answers the positions seen so far, starting with where it was when
 * the watch began, each differing from the one before.
 */
export async function watchPlaces(id) {
  const tree = (await run("xwininfo", ["-tree", "-id", id])).stdout;
  const parent = /Parent window id: (0x[0-9a-f]+)/.exec(tree)[1];
  const root = /Root window id: (0x[0-9a-f]+)/.exec(tree)[1];
  const target = parent === root ? id : parent;
  const child = spawn("xev", ["-id", target, "-event", "structure", "-event", "property"], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  child.stderr.on("data", (chunk) => (out += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  // A property of our own set on the window shows once xev listens to it.
  await waitFor("xev to listen to the window", async () => {
    await run("xprop", ["-id", target, "-f", "_VORN_WATCH", "8s", "-set", "_VORN_WATCH", "1"]);
    return out.includes("_VORN_WATCH");
  }, { timeout: 10000, interval: 200 });
  const info = (await run("xwininfo", ["-id", target])).stdout;
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  const start = `${field("Absolute upper-left X")},${field("Absolute upper-left Y")}`;
  return {
    start,
    places() {
      const seen = [start];
      for (const [, x, y] of out.matchAll(/ConfigureNotify event[^\n]*\n[^\n]*?\((-?\d+),(-?\d+)\)/g)) {
        if (seen.at(-1) !== `${x},${y}`) seen.push(`${x},${y}`);
      }
      return seen;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * Ends what a suite against the development service started: prints the app's output when
 * VORN_E2E_LOG is set, takes back every fault the suite left set, stops the app and then the service.
 * Any of them may be missing (a suite whose set-up failed part-way).
 */
export async function stopAppAndService(app, service) {
  if (process.env.VORN_E2E_LOG) console.log(app?.output());
  await service?.control("faults", undefined, "DELETE").catch(() => {});
  await app?.stop();
  await service?.stop();
}

/**
 * Unlocks a keyring of the test's own on the test's session bus, run in the foreground as the test's
 * child (ended with the app's `stop`, or by `stopKeyring`), launches the app against the development service `service` with a
 * stand-in browser for sign-in (and `extraEnvironment`), and answers the app, its buddy-list page and the keyring once the
 * page's bridge is there. With `unlock` false the keyring starts without its login keyring.
 */
export async function launchWithService(home, service, extraEnvironment = {}, { unlock = true } = {}) {
  const keyring = await startKeyring(home, {}, { unlock });
  let app;
  try {
    app = await launchApp(home, {
      VORN_DEV_SERVICE_ORIGIN: service.origin,
      BROWSER: fileURLToPath(new URL("./browser.mjs", import.meta.url)),
      VORN_DEV_CA: devCaFile,
      ...extraEnvironment,
    });
  } catch (error) {
    await stopKeyring(keyring);
    throw error;
  }
  // Stopping the app also ends its keyring, so no test can leave one holding its event loop open.
  const stopApp = app.stop.bind(app);
  app.stop = async () => {
    try {
      return await stopApp();
    } finally {
      await stopKeyring(keyring);
    }
  };
  const buddyList = await app.page("/index.html");
  await buddyList.waitForFunction(() => window.__vorn !== undefined);
  return { app, buddyList, keyring };
}

/**
 * For the tests of one `describe`: a home of their own, the development service (or, with `origin`, none
 * yet: a test may start one there and set `service`) and the app against it with a keyring of its own
 * (`environment` and `unlock` as `launchWithService` takes them), started before the tests and ended after
 * them. Answers the object whose `home`, `service`, `app` and `buddyList` the tests use.
 */
export function appForTests({ environment = {}, unlock = true, origin = null } = {}) {
  const suite = { home: makeHome(), service: null, app: null, buddyList: null };
  before(async () => {
    if (origin === null) suite.service = await startDevService();
    ({ app: suite.app, buddyList: suite.buddyList } = await launchWithService(suite.home, suite.service ?? { origin }, environment, { unlock }));
  });
  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(suite.app?.output());
    await suite.app?.stop();
    await suite.service?.stop();
    suite.home.remove();
  });
  return suite;
}

/** Clicks the account sign-in's "Sign in with vorn" once the screen offers it (at most 20 s). */
export async function clickSignIn(page) {
  await page.waitForSelector(".vm-signin-btn:not([disabled])", { timeout: 20000 });
  await page.click(".vm-signin-btn");
}

/**
 * Unlocks a keyring of the test's own, kept in `home`, on the test's session bus (or the one `env`
 * names), run in the foreground as the test's child; `stopKeyring` ends it. With `unlock` false it has
 * no login keyring, as a keyring daemon started outside a desktop session has none. While it runs the bus
 * starts no keyring of its own for the app, which would keep its secrets in the user's real home and
 * ask for a password nobody gives.
 */
export async function startKeyring(home, env = {}, { unlock = true } = {}) {
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", ...(unlock ? ["--unlock"] : []), "--components=secrets"], {
    env: { ...process.env, ...env, HOME: home.root },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let said = "";
  keyring.stdout.on("data", (data) => (said += data));
  keyring.stderr.on("data", (data) => (said += data));
  keyring.stdin.end(unlock ? "pw" : "");
  try {
    await waitFor("the keyring to say it is ready", () => {
      if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon ended with ${keyring.exitCode}: ${said}`);
      return said.includes("GNOME_KEYRING_CONTROL");
    }, { timeout: 10000 });
    // It says so before it owns the Secret Service's name: an app asking in between has the bus start a
    // keyring of the session's own, which waits for a password nobody types and holds the app's start.
    await waitFor("the keyring to own the Secret Service's name on the session bus", async () => {
      if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon ended with ${keyring.exitCode}: ${said}`);
      const asked = ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"];
      return (await run("gdbus", asked, { env: { ...process.env, ...env } })).stdout.includes("true");
    }, { timeout: 10000 });
  } catch (error) {
    // A keyring left running would hold the suite open until its time runs out, hiding this error.
    await stopKeyring(keyring);
    throw new Error(`${error.message}; it said: ${said || "nothing"}`);
  }
  return keyring;
}

/** What the keyring of `home` holds as the session of the service at `origin` ("" when nothing). */
export function keyringSession(home, origin) {
  const lookup = spawnSync("secret-tool", ["lookup", "service", "net.vorn.messenger", "account", `${origin}/`], {
    env: { ...process.env, HOME: home.root },
    encoding: "utf8",
    timeout: 10000,
  });
  return lookup.stdout;
}

/** Ends a keyring `startKeyring` started, by its process id, and waits until it has gone. */
export async function stopKeyring(keyring) {
  if (!keyring || keyring.exitCode !== null || keyring.signalCode !== null) return;
  const ended = new Promise((resolve) => keyring.once("exit", resolve));
  keyring.kill();
  await ended;
}

/** Records the launcher-badge counts the app sends on the session bus. */
export function watchBadge() {
  const child = spawn("dbus-monitor", ["--session", "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let text = "";
  child.stdout.on("data", (chunk) => (text += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    /** Every count sent so far, in order. */
    counts: () => [...text.matchAll(/string "count"\s+variant\s+int64 (\d+)/g)].map((m) => Number(m[1])),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}
