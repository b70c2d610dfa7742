// What the real program prints on the terminal when it starts: nothing of the web engine's own settings
// when it starts well (unless QT_LOGGING_RULES asks for them), and one line of its own saying why when
// it cannot start: run as root with the engine's sandbox on, no display, a display that cannot be
// opened, an engine that cannot be found. Such a start ends with status 1, not an abort.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, describe, it } from "node:test";
import { appBinary, appEnvironment, launchApp, makeHome } from "./harness.mjs";

const engineDump = /^qt\.webenginecontext:/m;

/**
 * Starts the program with `env` and answers how it ended and what it wrote on its standard error, once
 * it ended; after 30 s it is stopped and the wait fails.
 */
function startThatEnds(env) {
  return new Promise((resolve, reject) => {
    const child = spawn(appBinary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const deadline = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`timed out after 30 s waiting for the program (pid ${child.pid}) to end; it wrote: ${stderr}`));
    }, 30000);
    child.on("exit", (code, signal) => {
      clearTimeout(deadline);
      resolve({ code, signal, stderr });
    });
  });
}

describe("the program's words on the terminal at start", () => {
  const home = makeHome();

  after(() => home.remove());

  it("prints none of the web engine's settings on a start that works, and prints them when QT_LOGGING_RULES asks", async () => {
    for (const [rules, dumped] of [
      [undefined, false],
      ["qt.webenginecontext.info=true", true],
    ]) {
      const app = await launchApp(home, rules ? { QT_LOGGING_RULES: rules } : {});
      try {
        // The engine prints its settings as it starts, before it shows any page.
        await app.page("/index.html");
      } finally {
        await app.stop();
      }
      assert.equal(engineDump.test(app.output()), dumped, `${rules ?? "no rules"}: ${app.output()}`);
    }
  });

  /** The environment of a start of this suite's own, with `changes` applied (undefined removes a variable). */
  const environment = (changes) => {
    const env = appEnvironment(home, 0);
    for (const [name, value] of Object.entries(changes)) {
      if (value === undefined) delete env[name];
      else env[name] = value;
    }
    return env;
  };

  const cases = [
    ["run as root with the web engine's sandbox on", { QTWEBENGINE_DISABLE_SANDBOX: undefined, QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu" }, /^vorn-messenger: does not start as root: .*sandbox.*Start it as a normal user\.$/m],
    ["no display set", { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: undefined }, /^vorn-messenger: cannot start: no display .*\(DISPLAY is not set\)/m],
    ["a display that cannot be opened", { DISPLAY: ":9987", WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: undefined }, /^vorn-messenger: cannot start: the display :9987 cannot be opened/m],
    ["no web engine process to be found", { QTWEBENGINEPROCESS_PATH: "/nonexistent/QtWebEngineProcess" }, /^vorn-messenger: cannot start: .*Qt WebEngine Process[^]*\/nonexistent\/QtWebEngineProcess/m],
  ];
  for (const [what, changes, says] of cases) {
    const needsRoot = what.includes("root");
    it(`says why it ends when started with ${what}`, { skip: needsRoot && process.getuid() !== 0 ? "only a start as root meets the sandbox's refusal" : false }, async () => {
      const ended = await startThatEnds(environment(changes));
      assert.match(ended.stderr, says);
      assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 1, signal: null }, ended.stderr);
    });
  }
});
