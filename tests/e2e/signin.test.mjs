import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, stopKeyring, waitFor } from "./harness.mjs";

const run = promisify(execFile);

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
    const lookup = spawnSync("secret-tool", ["lookup", "service", "net.vorn.messenger", "account", `${service.origin}/`], {
      env: { ...process.env, HOME: home.root },
      encoding: "utf8",
    });
    assert.equal(lookup.stdout, "");
  });
});
