import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { devCaFile, startDevService } from "./devservice.mjs";
import { appForTests, clickSignIn, filesBelow, invoke, keyringSession, launchWithService, makeHome, stopKeyring, suitePort, themeScreenshots, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
mkdirSync(artefacts, { recursive: true });
const standInBrowser = fileURLToPath(new URL("./browser.mjs", import.meta.url));

/** The text of the first element `selector` matches, once there is one (at most 20 s). */
async function textOf(page, selector) {
  const element = await page.waitForSelector(selector, { timeout: 20000 });
  return element.evaluate((node) => node.textContent);
}

// The page-visible state of a window: its storages and cookies, as one text.
async function pageStorage(page) {
  return page.evaluate(() =>
    JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage }, cookies: document.cookie }),
  );
}

describe("signing in through the browser", () => {
  const home = makeHome();
  let service;
  let keyring;
  let app;
  let buddyList;

  before(async () => {
    service = await startDevService();
    ({ app, buddyList, keyring } = await launchWithService(home, service));
  });

  after(async (context) => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output(), app?.child.exitCode, app?.child.signalCode);
    await app?.stop();
    service?.stop();
    await stopKeyring(keyring);
    home.remove();
  });

  it("stores the session in the keyring only, follows the event stream and signs out", async () => {
    await buddyList.evaluate(() => {
      window.__seen = { signals: [], accounts: [] };
      window.__vorn.listen("messenger-signal", (payload) => window.__seen.signals.push(payload));
      window.__vorn.listen("account", (payload) => window.__seen.accounts.push(payload));
    });
    assert.deepEqual(await invoke(buddyList, "account"), {
      ok: true,
      value: { signedIn: false, server: service.origin },
    });

    const signedIn = await invoke(buddyList, "sign_in");
    assert.deepEqual(signedIn, { ok: true, value: { signedIn: true, server: service.origin } });

    // The token is in the keyring, under the service's origin with its slash.
    const { stdout: token } = await run("secret-tool", ["lookup", "service", "net.vorn.messenger", "account", `${service.origin}/`], {
      env: { ...process.env, HOME: home.root },
    });
    assert.match(token, /^vd1\./);

    await waitFor("the connected signal", () =>
      buddyList.evaluate(() => window.__seen.signals.some((signal) => signal.type === "connected")),
    );
    await waitFor("the account event", () =>
      buddyList.evaluate(() => window.__seen.accounts.some((account) => account.signedIn === true)),
    );

    // A second window hears the same service event as the buddy list.
    assert.deepEqual(await invoke(buddyList, "plugin:webview|create_webview_window", { options: { label: "chat-bob", url: "chat.html?peer=bob", title: "bob" } }), { ok: true, value: null });
    const chat = await app.page("/chat.html");
    await chat.waitForFunction(() => window.__vorn !== undefined);
    await chat.evaluate(() => {
      window.__seen = { signals: [] };
      window.__vorn.listen("messenger-signal", (payload) => window.__seen.signals.push(payload));
    });
    const event = { type: "typing", from: "bob", typing: true };
    assert.equal((await service.control("event", { user: "ann", event })).status, 200);
    for (const page of [buddyList, chat]) {
      await waitFor("the service event", () =>
        page.evaluate(
          () => window.__seen.signals.some(
            (signal) => signal.type === "event" && signal.event?.type === "typing" && signal.event?.from === "bob" && signal.event?.typing === true,
          ),
        ),
      );
    }

    // No page ever holds the token: not in storage, cookies or any answer it saw.
    for (const page of [buddyList, chat]) {
      assert.ok(!(await pageStorage(page)).includes(token.trim()));
      assert.ok(!(await page.evaluate(() => JSON.stringify(window.__seen))).includes(token.trim()));
    }
    assert.ok(!JSON.stringify(signedIn).includes(token.trim()));

    // A conversation window may not sign out; the buddy list may.
    assert.deepEqual(await invoke(chat, "sign_out"), { ok: false, error: "Command sign_out not allowed by ACL" });
    assert.deepEqual(await invoke(buddyList, "sign_out"), { ok: true, value: { signedIn: false, server: service.origin } });
    assert.deepEqual(await invoke(buddyList, "account"), { ok: true, value: { signedIn: false, server: service.origin } });
    await waitFor("the signed-out account event", () =>
      buddyList.evaluate(() => window.__seen.accounts.some((account) => account.signedIn === false)),
    );
    assert.equal(keyringSession(home, service.origin), "");
  });
});

describe("signing in where no browser can be opened", () => {
  // A PATH without xdg-open and no $BROWSER: the desktop's opener cannot be started.
  const noPrograms = mkdtempSync(join(tmpdir(), "vorn-no-browser-"));
  after(() => rmSync(noPrograms, { recursive: true, force: true }));
  const suite = appForTests({ environment: { BROWSER: "", PATH: noPrograms } });

  it("shows the address to open, and opening it in a browser signs in", async () => {
    const { buddyList, service, home } = suite;
    await clickSignIn(buddyList);
    const field = await buddyList.waitForSelector("textarea[aria-label='Sign-in address']", { timeout: 20000 });
    const url = await field.evaluate((node) => node.value);
    assert.ok(url.startsWith(`${service.origin}/oauth/authorize?response_type=code&`), url);
    assert.ok(!url.includes("code_verifier"));
    const wait = await textOf(buddyList, ".vm-signin-wait");
    assert.match(wait, /No browser could be opened\.Open this address in a browser on this computer:/);
    assert.match(wait, /The browser cannot be opened \(xdg-open: No such file or directory\)\./);
    // Selectable: focusing the field selects the whole address.
    await field.focus();
    assert.deepEqual(await field.evaluate((node) => [node.selectionStart, node.selectionEnd]), [0, url.length]);
    await themeScreenshots(buddyList, join(artefacts, "signin-no-browser"));
    await buddyList.click("button[title='Copy the sign-in address']");
    await buddyList.waitForSelector(".vm-signin-open ::-p-text(Copied)", { timeout: 20000 });

    // The user opens the address in a browser of this computer: the listener was waiting for it.
    await run(process.execPath, [standInBrowser, url], { env: { ...process.env, VORN_DEV_CA: devCaFile }, timeout: 20000 });
    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    assert.match(keyringSession(home, service.origin), /^vd1\./);
  });
});

describe("signing in with a keyring that has no login keyring", () => {
  const suite = appForTests({ unlock: false });

  it("signs in for this run, says it will not be remembered and why, and writes nothing of the token", async () => {
    const { buddyList, service, home } = suite;
    await clickSignIn(buddyList);
    const notice = await textOf(buddyList, ".vm-session-notice");
    assert.match(notice, /You'll have to sign in again next time: this sign-in is kept until Vorn Messenger quits\./);
    assert.match(notice, /There is no keyring to keep it in\. Set up your desktop's keyring/);
    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    await themeScreenshots(buddyList, join(artefacts, "signin-not-remembered"));

    // The session is a live one: the messenger signs in and the list shows.
    await buddyList.click("::-p-text(Sign In)");
    await buddyList.waitForSelector(".vm-list .vm-row", { timeout: 30000 });
    assert.ok(await buddyList.$(".vm-session-notice"), "the note stays on the list");
    await themeScreenshots(buddyList, join(artefacts, "buddylist-not-remembered"));

    assert.equal(keyringSession(home, service.origin), "");
    // Nothing of the token anywhere below the home: not in the keyring's files, the data folder or the
    // web engine's profile; and the local store, whose key could not be kept either, sealed nothing.
    const tokens = filesBelow(home.root, () => true).filter((path) => {
      try {
        return readFileSync(path).includes("vd1.");
      } catch {
        return false; // a socket or a file gone meanwhile
      }
    });
    assert.deepEqual(tokens, []);
    assert.deepEqual(filesBelow(home.dataHome, (name) => name === "messenger.bin"), []);
  });
});

// Picked before the suites start: nothing listens there until the test starts the service.
const port = await suitePort();

describe("starting while the service does not answer", () => {
  const suite = appForTests({ origin: `https://localhost:${port}` });

  it("says which address does not answer, tries again, and goes on once the service answers", async () => {
    const { buddyList } = suite;
    const alert = await textOf(buddyList, ".vm-signin-form .vm-error");
    assert.match(alert, new RegExp(`^vorn doesn't answer at localhost:${port}\\. Trying again…\\(.+\\)$`));
    assert.ok(await buddyList.$(".vm-signin-btn[disabled]"), "the sign-in waits for the service");
    await themeScreenshots(buddyList, join(artefacts, "signin-no-service"));

    suite.service = await startDevService({ port });
    assert.equal(suite.service.origin, `https://localhost:${port}`);
    await clickSignIn(buddyList);
    assert.equal(await buddyList.$(".vm-signin-form .vm-error"), null);
    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
  });
});
