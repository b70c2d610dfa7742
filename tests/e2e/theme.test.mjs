// The windows of the real app follow the desktop's colour scheme as the desktop portal tells it: a
// portal of the test's own on the test's session bus starts dark and switches to light, dark and
// light again while the buddy list, a conversation window and a dialog are open, and every page
// changes its theme without a reload. Screenshots of every window in both schemes land in the
// build folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const portalProgram = process.env.VORN_FAKE_PORTAL;
if (!portalProgram) throw new Error("VORN_FAKE_PORTAL must name the test's desktop portal");

const schemeValue = { dark: 1, light: 2 };
// The page background of each theme (the style sheet's `--vm-body`).
const bodyColour = { light: "#fff", dark: "#1d1a24" };

/** The test's portal, starting with the colour scheme `initial`; `set` switches it and waits until it has signalled. */
async function startPortal(initial) {
  const child = spawn(portalProgram, [String(schemeValue[initial])], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  await waitFor("the test's portal to own its name on the bus", () => lines.includes("ready"), { timeout: 10000 });
  return {
    async set(scheme) {
      const said = lines.length;
      child.stdin.write(`color-scheme ${schemeValue[scheme]}\n`);
      await waitFor(`the portal to signal the ${scheme} scheme`, () => lines.slice(said).includes(`set ${schemeValue[scheme]}`), { timeout: 10000 });
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/** What a page shows of its theme: the root's `data-theme`, the palette it draws with, and the engine's own preference. */
function shownTheme(page) {
  return page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    body: getComputedStyle(document.querySelector(".vm-root")).getPropertyValue("--vm-body").trim(),
    engineDark: matchMedia("(prefers-color-scheme: dark)").matches,
    sameDocument: window.__themeProbe === true,
  }));
}

describe("the windows on a desktop whose colour scheme changes", () => {
  const home = makeHome();
  let portal;
  let service;
  let app;
  const windows = {};

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    portal = await startPortal("dark");
    service = await startDevService({ args: ["--peer", "bob"] });
    let buddyList;
    ({ app, buddyList } = await launchWithService(home, service));
    windows["buddy-list"] = buddyList;
    assert.equal((await invoke(buddyList, "sign_in")).ok, true);
    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    await buddyList.click("::-p-text(Sign In)");
    await buddyList.waitForSelector(".vm-list .vm-row", { timeout: 20000 });

    const open = async (label, url, width, height) => {
      const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
        options: { label, url, title: label, width, height, decorations: false, center: true, focus: false },
      });
      assert.deepEqual(opened, { ok: true, value: null }, `${label} opens`);
    };
    await open("chat-bob", "chat.html?peer=bob", 460, 420);
    windows["chat-bob"] = await app.page("/chat.html?peer=bob");
    await windows["chat-bob"].waitForSelector("textarea.vm-textarea", { timeout: 20000 });
    const dialog = `dialog.html?${new URLSearchParams({ d: JSON.stringify({ kind: "prefs", section: "general" }) })}`;
    await open("dialog-prefs", dialog, 500, 400);
    windows["dialog-prefs"] = await app.page("/dialog.html");
    await windows["dialog-prefs"].waitForSelector("section.vm-win .vm-titlebar", { timeout: 20000 });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    await portal?.stop();
    home.remove();
  });

  /** Waits until every window shows `scheme`, then takes each window's picture. */
  async function everyWindowShows(scheme) {
    for (const [label, page] of Object.entries(windows)) {
      const shown = await waitFor(`the ${label} window in the ${scheme} theme`, async () => {
        const now = await shownTheme(page);
        return now.theme === scheme && now.body === bodyColour[scheme] ? now : null;
      });
      assert.equal(shown.engineDark, false, `${label}: the engine itself keeps preferring light; the desktop's scheme came from the shell`);
      // What fades in stands still before the picture.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
      await page.screenshot({ path: join(artefacts, `theme-${label}-${scheme}.png`) });
    }
  }

  it("opens every window in the desktop's dark scheme", async () => {
    await everyWindowShows("dark");
    for (const [label, page] of Object.entries(windows)) assert.equal((await invoke(page, "plugin:window|theme")).value, "dark", label);
  });

  it("switches every open window to light, dark and light again without a reload", async () => {
    for (const page of Object.values(windows)) await page.evaluate(() => (window.__themeProbe = true));
    for (const scheme of ["light", "dark", "light"]) {
      await portal.set(scheme);
      await everyWindowShows(scheme);
    }
    for (const [label, page] of Object.entries(windows)) {
      assert.equal((await shownTheme(page)).sameDocument, true, `${label} kept its document`);
      assert.equal((await invoke(page, "plugin:window|theme")).value, "light", label);
    }
  });
});
