// The buddy-list window in the real app against the development service: the account sign-in through
// the stand-in browser, the claim of a Vorn ID, the messenger sign-in, the list with its groups and
// coins, search and keyboard, the launcher badge, the account sign-out, and the list from the cache
// while the service is away. Screenshots of each screen land in the artefacts folder.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { devCaFile, startDevService } from "./devservice.mjs";
import { invoke, launchApp, makeHome, suitePort, waitFor, watchBadge } from "./harness.mjs";

const browser = fileURLToPath(new URL("./browser.mjs", import.meta.url));
const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

async function windowLabels(page) {
  const answer = await invoke(page, "plugin:window|get_all_windows");
  assert.ok(answer.ok, answer.error);
  return answer.value.sort();
}

/** The list as the user sees it: each group header, and each row's name and coin. */
async function listRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".vm-list [role=group]")].map((group) => ({
      group: group.getAttribute("aria-label"),
      header: group.querySelector(".vm-group")?.textContent,
      rows: [...group.querySelectorAll(".vm-row")].map((row) => [
        row.querySelector(".vm-row-name")?.textContent,
        row.querySelector(".vm-contact-coin")?.getAttribute("data-state"),
      ]),
    })),
  );
}

async function screenshots(page, name) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    await waitFor(`the ${scheme} theme`, () => page.evaluate((want) => document.documentElement.dataset.theme === want, scheme));
    // The rows fade in; the picture is taken once they stand still.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
    await page.screenshot({ path: join(artefacts, `${name}-${scheme}.png`) });
  }
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
}

describe("the buddy-list window", () => {
  const home = makeHome();
  const environment = { BROWSER: browser, VORN_DEV_CA: devCaFile };
  let port;
  let service;
  let app;
  let badge;
  let keyring;

  const launch = async () => {
    app = await launchApp(home, { ...environment, VORN_DEV_SERVICE_ORIGIN: `https://localhost:${port}` });
    const page = await app.page("/index.html");
    await page.waitForSelector("section.vm-win[data-testid=buddy-list]", { timeout: 20000 });
    return page;
  };

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    port = await suitePort();
    service = await startDevService({ port, args: ["--peer", "bob"] });
    // An unlocked keyring of this test's own on this test's session bus.
    keyring = spawnSync("sh", ["-c", "printf pw | gnome-keyring-daemon --unlock --components=secrets"], {
      env: { ...process.env, HOME: home.root },
      encoding: "utf8",
    });
    assert.equal(keyring.status, 0, keyring.stderr);
    badge = watchBadge();
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    await badge?.stop();
    const pid = /GNOME_KEYRING_PID=(\d+)/.exec(keyring?.stdout ?? "")?.[1];
    if (pid) process.kill(Number(pid), "SIGTERM");
    home.remove();
  });

  it("claims a Vorn ID at the first sign-in and signs in by itself at the next start", async () => {
    assert.equal((await service.control("users", { name: "zoe" })).status, 200);
    assert.equal((await service.control("authorize", { mode: "approve", user: "zoe" })).status, 204);
    let page = await launch();
    await page.waitForSelector("::-p-text(Sign in with)");
    await screenshots(page, "signin");
    await page.click("button.vm-signin-btn");

    await page.waitForSelector(".vm-claim input", { timeout: 20000 });
    await page.type(".vm-claim input", "a");
    await waitFor("the rule message", () => page.evaluate(() => document.querySelector(".vm-claim-status")?.textContent === "At least 3 characters"));
    await page.type(".vm-claim input", "dmin");
    await waitFor("the reserved message", () => page.evaluate(() => document.querySelector(".vm-claim-status")?.textContent === "That ID is reserved"));
    await page.evaluate(() => {
      const input = document.querySelector(".vm-claim input");
      input.select();
    });
    await page.type(".vm-claim input", "Zoe.K");
    await waitFor("the ID to be found free", () => page.evaluate(() => document.querySelector(".vm-claim-status")?.textContent === "✓ Available"));
    await screenshots(page, "claim");
    await page.click("::-p-text(Get my Vorn ID)");

    await page.waitForSelector("output.vm-signin-id", { timeout: 20000 });
    assert.equal(await page.$eval("output.vm-signin-id", (o) => o.textContent), "Zoe.K");
    await page.click("::-p-text(Sign In)");
    // The coin plays its act, then the list shows: Zoe has no one yet.
    await page.waitForSelector(".vm-list-empty", { timeout: 20000 });
    assert.equal(await page.$eval("section.vm-win", (s) => s.getAttribute("aria-label")), "vorn! Messenger - Zoe.K");

    await app.stop();
    page = await launch();
    await page.waitForSelector(".vm-list-empty", { timeout: 30000 });
    assert.equal(await page.$(".vm-signin-form"), null);
  });

  it("signs out of the account and in as someone else, who sees the seeded list", async () => {
    let page = await app.page("/index.html");
    assert.deepEqual(await invoke(page, "sign_out"), { ok: true, value: { signedIn: false, server: `https://localhost:${port}` } });
    await page.waitForSelector("button.vm-signin-btn", { timeout: 20000 });
    assert.equal((await service.control("authorize", { mode: "approve", user: "ann" })).status, 204);
    await page.click("button.vm-signin-btn");
    await page.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    assert.equal(await page.$eval("output.vm-signin-id", (o) => o.textContent), "ann");
    await screenshots(page, "messenger-signin");
    await page.click("::-p-text(Sign In)");
    await page.waitForSelector(".vm-list .vm-row", { timeout: 20000 });

    const groups = await listRows(page);
    assert.deepEqual(groups, [
      { group: "Contact requests", header: "Contact requests (1)", rows: [["Dan", "pending"]] },
      { group: "Friends", header: "Friends (1/2)", rows: [["Bob", "online"], ["Hal", "pending"]] },
      { group: "Family", header: "Family (1/1)", rows: [["Fay", "idle"]] },
      { group: "Vyr Work", header: "Vyr Work (1/1)", rows: [["Ivy", "online"]] },
      { group: "Work", header: "Work (1/2)", rows: [["Gus", "busy"], ["Cat", "offline"]] },
    ]);
    assert.match(await page.$eval("#vm-row-fay .vm-row-status", (s) => s.textContent), /^ zZ 2\dm$/);
    assert.equal(await page.$eval("#vm-row-gus .vm-row-status", (s) => s.textContent), " - On the Phone");
    // Nothing of the account before is left.
    assert.ok(!(await page.$eval(".vm-list", (l) => l.textContent)).includes("Zoe"));
    await screenshots(page, "list");

    await page.type(".vm-search input", "gu");
    await waitFor("the search to narrow the list", async () => {
      const rows = (await listRows(page)).flatMap((g) => g.rows.map((r) => r[0]));
      return rows.join() === "Dan,Gus";
    });
    const narrowed = await listRows(page);
    assert.deepEqual(narrowed.map((g) => g.header), ["Contact requests (1)", "Friends (1/2)", "Family (1/1)", "Vyr Work (1/1)", "Work (1/2)"]);
    await page.click(".vm-search input", { count: 3 });
    await page.keyboard.press("Backspace");
    await waitFor("every row to come back", async () => (await listRows(page)).flatMap((g) => g.rows).length === 7);

    // Arrow keys move through the rows; Enter opens the selected contact's conversation window.
    await page.focus("#vm-row-bob");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "vm-row-fay");
    await page.keyboard.press("Enter");
    await waitFor("the conversation window", async () => (await windowLabels(page)).includes("chat-fay"));
    assert.ok((await app.page("/chat.html?peer=fay")) !== null);
  });

  it("puts the number of unread conversations on the launcher badge", async () => {
    const page = await app.page("/index.html");
    await waitFor(`the badge to count Cat's unread line (${badge.counts()})`, () => badge.counts().at(-1) === 1);
    const answer = await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body: "Are you there?" } });
    assert.equal(answer.status, 200);
    await waitFor(`the badge to count Bob's line too (${badge.counts()})`, () => badge.counts().at(-1) === 2);
    assert.equal(await page.$eval("#vm-row-bob .vm-row-unread", (u) => u.textContent), "1");
    // Every start sends the count, 0 included; within one run each count is sent once, when it changes.
    const counts = badge.counts();
    assert.deepEqual(counts.slice(counts.lastIndexOf(0)), [0, 1, 2], `counts ${counts}`);
  });

  it("shows the list from the cache while the service is away and reconnects when it returns", async () => {
    await app.stop();
    const token = spawnSync("secret-tool", ["lookup", "service", "net.vorn.messenger", "account", `https://localhost:${port}/`], {
      env: { ...process.env, HOME: home.root },
      encoding: "utf8",
    }).stdout.trim();
    assert.match(token, /^vd1\./);
    await service.stop();
    // A dialog's geometry saved by some earlier run must not resize the fixed-size dialog window; its place stands.
    const [appFolder] = readdirSync(home.dataHome);
    const stateFile = join(home.dataHome, appFolder, ".window-state.json");
    const state = existsSync(stateFile) ? JSON.parse(readFileSync(stateFile, "utf8")) : {};
    writeFileSync(stateFile, JSON.stringify({ ...state, "dialog-about": { x: 5, y: 5, width: 900, height: 700 } }));

    const page = await launch();
    await page.waitForSelector(".vm-offline-banner", { timeout: 30000 });
    assert.equal(await page.$eval(".vm-offline-banner", (b) => b.textContent.trim()), "Connection lost. Reconnecting…");
    const cached = (await listRows(page)).flatMap((g) => g.rows.map((r) => r[0]));
    assert.deepEqual(cached.sort(), ["Bob", "Cat", "Dan", "Fay", "Gus", "Hal", "Ivy"]);
    await page.screenshot({ path: join(artefacts, "list-reconnecting.png") });

    // The service comes back (from its seed) and knows this computer's session again.
    service = await startDevService({ port, args: ["--peer", "bob"] });
    const opened = await service.control("token", { user: "ann" });
    assert.equal((await service.control("rotate", { token: opened.body.token, value: token })).status, 200);
    assert.equal((await service.control("as/ann/presence", { action: "signin", autoSignIn: true, idle: false })).status, 200);
    await waitFor("the list to reconnect", () => page.evaluate(() => document.querySelector(".vm-buddy")?.dataset.conn === "online"), { timeout: 60000 });
    assert.equal(await page.$(".vm-offline-banner"), null);
  });

  it("closes the conversation and dialog windows at the account sign-out and shows the account screen", async () => {
    const page = await app.page("/index.html");
    await page.waitForSelector("#vm-row-gus");
    await page.focus("#vm-row-gus");
    await page.keyboard.press("Enter");
    // A dialog as another window asks for it over the bus.
    await page.evaluate(() => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "dialog", dialog: { kind: "about" } } }));
    await waitFor("the windows to open", async () => {
      const labels = await windowLabels(page);
      return labels.includes("chat-gus") && labels.includes("dialog-about");
    });
    const about = await app.page("/dialog.html");
    // Its own size, not the size saved for its label, at the place saved for it.
    const [width, height, x, y] = await about.evaluate(() => [window.innerWidth, window.innerHeight, window.screenX, window.screenY]);
    assert.deepEqual([width, height], [300, 270]);
    assert.deepEqual([x, y], [5, 5]);

    assert.equal((await invoke(page, "sign_out")).ok, true);
    await waitFor("the other windows to close", async () => (await windowLabels(page)).join() === "buddy-list");
    await page.waitForSelector("button.vm-signin-btn", { timeout: 20000 });
    assert.equal(await page.$(".vm-list"), null);
  });
});
