// Contact requests between Ann in the real app and others acting at the development service, while
// Ann is signed in: a request reaches her list as it is made (also while her list reconnects, and
// while it signs in again with an answer older than the request) and
// goes when it is withdrawn; her answers from the request window reach the asker; her own request,
// sent from the Add window, shows as pending on her list and on the other's as a request, and their
// accept or deny reaches her list (a deny with its message in a window of its own).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, waitFor, signInToMessenger } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

/** The names on the list's "Contact requests" rows. */
function requestNames(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".vm-list [role=group][aria-label='Contact requests'] .vm-row .vm-row-name")].map((name) => name.textContent),
  );
}

/** A contact's row as the list shows it: its group, coin and status, or null when it has none. */
function row(page, handle) {
  return page.evaluate((handle) => {
    const element = document.getElementById(`vm-row-${handle}`);
    if (!element) return null;
    return {
      group: element.closest("[role=group]")?.getAttribute("aria-label") ?? null,
      coin: element.querySelector(".vm-contact-coin")?.getAttribute("data-state") ?? null,
      status: element.querySelector(".vm-row-status")?.textContent ?? "",
    };
  }, handle);
}

async function windowLabels(page) {
  const answer = await invoke(page, "plugin:window|get_all_windows");
  assert.ok(answer.ok, answer.error);
  return answer.value;
}

/** The address of a dialog window's page as the chats manager makes it; not `whole`: only its start, up to these fields. */
function dialogPath(dialog, whole = true) {
  const text = JSON.stringify(dialog);
  return `/dialog.html?${new URLSearchParams({ d: whole ? text : text.slice(0, -1) })}`;
}

/** Clicks the element the selector finds, inside the page (a click that closes the window may end the call). */
async function click(page, selector) {
  await page.waitForSelector(selector);
  await page.evaluate((selector) => document.querySelector(selector).click(), selector).catch(() => {});
}

describe("contact requests while Ann is signed in", () => {
  const home = makeHome();
  let service;
  let app;
  let page;

  /** What the service holds of `other` on `user`'s list, or undefined. */
  const contactOn = async (user, other) => (await service.control(`as/${user}/state`)).body.contacts.find((c) => c.handle === other);
  const ask = async (from, to, message) => assert.equal((await service.control(`as/${from}/contacts`, { handle: to, message })).status, 200);

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    service = await startDevService();
    for (const name of ["kim", "lee", "max", "ned", "rae", "sam", "oli", "pat", "quin"]) {
      assert.equal((await service.control("users", { name, handle: name, displayName: name[0].toUpperCase() + name.slice(1) })).status, 200);
    }
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    home.remove();
  });

  it("keeps a request that arrives while the list signs in again, though the answer it waits for is older", async () => {
    // Rae's request is lost with the stalled stream: only the list's next snapshot brings it, so her row
    // shows when that snapshot has been applied.
    assert.equal((await service.control("streams/stall", { user: "ann" })).status, 200);
    await ask("rae", "ann");
    assert.equal((await service.control("faults", { path: "/api/messenger/presence", method: "POST", mode: "hold", times: 0 })).status, 200);
    try {
      const dropped = (await service.control("streams")).body.streams.map((s) => s.id);
      assert.equal((await service.control("streams/drop", { user: "ann" })).status, 200);
      await waitFor("Ann's stream to come back, and the list's sign-in again to be answered and held", async () => {
        const { streams } = (await service.control("streams")).body;
        return streams.some((s) => s.user === "ann" && !dropped.includes(s.id)) && (await service.control("faults")).body.held > 0;
      });
      // Made after that snapshot, so only the stream brings it.
      await ask("sam", "ann");
      await waitFor("Sam's request on Ann's list", async () => (await requestNames(page)).includes("Sam"));
      assert.ok((await service.control("faults/release", {})).body.released > 0);
      await waitFor("the older snapshot with Rae's request on Ann's list", async () => (await requestNames(page)).includes("Rae"));
      assert.ok((await requestNames(page)).includes("Sam"), `Sam's request is still there: ${await requestNames(page)}`);
    } finally {
      assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
    }
  });

  it("shows each request as it is made, on top of the seeded one, and takes a withdrawn one off", async () => {
    assert.deepEqual(await requestNames(page), ["Dan", "Rae", "Sam"]);
    await ask("kim", "ann", "Hi Ann, it's Kim");
    await waitFor("Kim's request on Ann's list", async () => (await requestNames(page)).includes("Kim"));
    await ask("lee", "ann");
    await waitFor("Lee's request on Ann's list", async () => (await requestNames(page)).includes("Lee"));
    assert.deepEqual(await requestNames(page), ["Dan", "Rae", "Sam", "Kim", "Lee"]);
    assert.equal(await page.$eval(".vm-group-requests", (header) => header.textContent), "Contact requests (5)");
    assert.equal((await contactOn("kim", "ann"))?.state, "pending_out");
    await page.screenshot({ path: join(artefacts, "requests-live.png") });

    assert.equal((await service.control("as/lee/contacts/ann", undefined, "DELETE")).status, 204);
    await waitFor("Lee's withdrawn request to leave Ann's list", async () => !(await requestNames(page)).includes("Lee"));
  });

  it("shows a request made while the list reconnects after losing its stream", async () => {
    assert.equal((await service.control("streams/drop", { user: "ann" })).status, 200);
    await ask("max", "ann");
    await waitFor("the stream to come back", async () => (await service.control("streams")).body.streams.some((s) => s.user === "ann"));
    await ask("ned", "ann");
    await waitFor("Max's and Ned's requests on Ann's list", async () => {
      const names = await requestNames(page);
      return names.includes("Max") && names.includes("Ned");
    });
  });

  it("accepts a request from its window: both lists hold the other, and the conversation opens", async () => {
    await page.evaluate(() =>
      [...document.querySelectorAll(".vm-list [role=group][aria-label='Contact requests'] .vm-row")].find((r) => r.textContent.includes("Kim")).click(),
    );
    const dialog = await app.page(dialogPath({ kind: "request", handle: "kim" }));
    await dialog.waitForFunction(() => document.body.textContent.includes("“Hi Ann, it's Kim”"), { timeout: 20000 });
    await click(dialog, "button[title='Send your answer']");
    await waitFor("Kim's conversation window, and her request window gone", async () => {
      const labels = await windowLabels(page);
      return labels.includes("chat-kim") && !labels.includes("dialog-request-kim");
    });
    await waitFor("Kim on Ann's list in Friends", async () => (await row(page, "kim"))?.group === "Friends");
    assert.ok(!(await requestNames(page)).includes("Kim"));
    assert.equal((await contactOn("kim", "ann"))?.state, "accepted");
    await invoke(page, "plugin:window|close", { label: "chat-kim" });
  });

  it("denies a request with a message: the asker's request is gone from both lists", async () => {
    const names = await requestNames(page);
    assert.ok(names.includes("Max"), JSON.stringify(names));
    await page.evaluate(() => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "dialog", dialog: { kind: "request", handle: "max" } } }));
    const dialog = await app.page(dialogPath({ kind: "request", handle: "max" }));
    await dialog.waitForSelector("input[type=radio]", { timeout: 20000 });
    await dialog.evaluate(() => [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === "Deny").querySelector("input").click());
    await dialog.waitForSelector("input[placeholder=\"Optional message (they'll see it)\"]");
    await dialog.type("input[placeholder=\"Optional message (they'll see it)\"]", "Sorry, I don't know you");
    await click(dialog, "button[title='Send your answer']");
    await waitFor("Max's request to leave Ann's list", async () => !(await requestNames(page)).includes("Max"));
    assert.equal(await contactOn("max", "ann"), undefined);
    assert.equal(await contactOn("ann", "max"), undefined);
  });

  it("sends a request from the Add window: pending on Ann's list, a request on theirs; an accept and a deny reach her list", async () => {
    for (const other of ["oli", "pat", "quin"]) {
      await page.evaluate(() => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "dialog", dialog: { kind: "add" } } }));
      const add = await app.page(dialogPath({ kind: "add" }));
      await add.waitForSelector("input[maxlength='32']", { timeout: 20000 });
      await add.type("input[maxlength='32']", other);
      await add.click("button[title='Send the contact request']");
      await add.waitForFunction(() => document.body.textContent.includes("A request was sent to"), { timeout: 20000 });
      await click(add, ".vm-dialog-actions button[title='Close']");
      await waitFor(`the Add window to close after asking ${other}`, async () => !(await windowLabels(page)).includes("dialog-add"));
      await waitFor(`${other} pending on Ann's list`, async () => (await row(page, other))?.status === " - (Pending)");
      assert.equal((await contactOn(other, "ann"))?.state, "pending_in");
    }
    await page.screenshot({ path: join(artefacts, "requests-pending.png") });

    // Oli accepts while signed in: Ann's list shows Oli accepted and online.
    assert.equal((await service.control("as/oli/presence", { action: "signin" })).status, 200);
    assert.equal((await service.control("as/oli/contacts/respond", { handle: "ann", accept: true, group: "Friends" })).status, 200);
    await waitFor("Oli accepted and online on Ann's list", async () => {
      const shown = await row(page, "oli");
      return shown?.coin === "online" && shown.status !== " - (Pending)";
    });
    // Pat denies with a message: Pat leaves Ann's list and the notice window shows the message.
    assert.equal((await service.control("as/pat/contacts/respond", { handle: "ann", accept: false, message: "Not now" })).status, 200);
    await waitFor("Pat to leave Ann's list", async () => (await row(page, "pat")) === null);
    await waitFor("the deny notice window", async () => (await windowLabels(page)).includes("dialog-denied-pat"));
    const notice = await app.page(dialogPath({ kind: "denied", handle: "pat" }, false));
    await notice.waitForFunction(() => document.body.textContent.includes("has denied your request"), { timeout: 20000 });
    assert.match(await notice.evaluate(() => document.body.textContent), /pat has denied your request to add them to your Messenger List\.Their message: “Not now”/);
    await click(notice, "button[title='Close']");
    await waitFor("the deny notice window to close", async () => !(await windowLabels(page)).includes("dialog-denied-pat"));
    // Ann withdraws her request to Quin with the row's Cancel: gone from both lists.
    await click(page, "button.vm-row-cancel[aria-label='Cancel your request to Quin']");
    await waitFor("Quin to leave Ann's list", async () => (await row(page, "quin")) === null);
    assert.equal(await contactOn("quin", "ann"), undefined);
  });

  it("closes a request window opened while Ann is signed out of the messenger, which has no request to show", async () => {
    assert.equal((await service.control("as/ann/presence", { action: "signout" })).status, 204);
    await page.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    const path = dialogPath({ kind: "request", handle: "dan" });
    let opened = false;
    const seen = (target) => void (opened ||= target.url().startsWith(`vorn-app://localhost${path}`));
    app.browser.on("targetcreated", seen);
    try {
      await page.evaluate(() => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "dialog", dialog: { kind: "request", handle: "dan" } } }));
      await waitFor("the request window's page", () => opened);
      await waitFor("the request window to close", async () => !(await windowLabels(page)).includes("dialog-request-dan"));
    } finally {
      app.browser.off("targetcreated", seen);
    }
  });
});
