// A buddy list of a thousand contacts in the real app against the development service: rows are there
// wherever the list is scrolled, in their order; the arrow keys go past the screen's end; a contact who
// signs in while their row is off screen shows online when it comes into view; a toast comes while the
// list is long. Screenshots of the long list, light and dark, land in the artefacts folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { launchWithService, makeHome, signInToMessenger, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
const crowdSize = 1000;
const collator = new Intl.Collator();

/** The groups as the list orders them, each with its contacts' handle keys in the list's order. */
function expectedOrder(contacts) {
  const groups = new Map();
  for (const contact of contacts) {
    if (contact.state === "pending_in") continue;
    if (!groups.has(contact.group)) groups.set(contact.group, []);
    groups.get(contact.group).push(contact);
  }
  const names = [...groups.keys()].sort((a, b) => (a === b ? 0 : a === "Friends" ? -1 : b === "Friends" ? 1 : collator.compare(a, b)));
  const name = (c) => c.displayName || c.handle;
  return names.map((group) => ({
    group,
    keys: groups.get(group)
      .sort((a, b) => Number(b.presence.online) - Number(a.presence.online) || collator.compare(name(a), name(b)))
      .map((c) => c.handle.toLowerCase()),
  }));
}

/** The rows drawn now, group by group, as handle keys in the page's order. */
function drawnRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".vm-list > [role=group]:not([aria-label='Contact requests'])")].map((group) => ({
      group: group.getAttribute("aria-label"),
      keys: [...group.querySelectorAll(".vm-row")].map((row) => row.id.slice("vm-row-".length)),
    })),
  );
}

/** Every point down the middle of the list's visible part that has neither a row nor a group header (under a toast too). */
function uncovered(page) {
  return page.evaluate(() => {
    const list = document.querySelector(".vm-list");
    const box = list.getBoundingClientRect();
    const empty = [];
    // Down to the end of the list's last group, or of its visible part.
    const end = Math.min(box.bottom, list.lastElementChild.getBoundingClientRect().bottom) - 1;
    for (let y = box.top + 3; y < end; y += 6) {
      const at = document.elementsFromPoint(box.left + box.width / 2, y);
      if (!at.some((element) => element.closest(".vm-row, .vm-group"))) empty.push(Math.round(y - box.top));
    }
    return empty;
  });
}

const nextFrames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

async function scrollListTo(page, top) {
  await page.evaluate((top) => (document.querySelector(".vm-list").scrollTop = top), top);
  await nextFrames(page);
  await nextFrames(page);
}

const screenshots = (page, name) => themeScreenshots(page, join(artefacts, name));

describe("a buddy list of a thousand contacts", () => {
  const home = makeHome();
  let service;
  let app;
  let page;
  let crowd;

  const annContacts = async () => (await service.control("as/ann/state")).body.contacts;

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    service = await startDevService();
    const added = await service.control("crowd", { user: "ann", count: crowdSize });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    crowd = added.body.handles;
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
    await waitFor("the crowd's rows", () => page.evaluate(() => document.getElementById("vm-row-crowd0001") !== null), { timeout: 30000 });
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    home.remove();
  });

  it("has rows wherever it is scrolled, in the list's order, with only those near the screen drawn", async () => {
    const expected = expectedOrder(await annContacts());
    const total = expected.reduce((sum, g) => sum + g.keys.length, 0);
    const { scrollHeight, clientHeight, drawn } = await page.evaluate(() => {
      const list = document.querySelector(".vm-list");
      return { scrollHeight: list.scrollHeight, clientHeight: list.clientHeight, drawn: list.querySelectorAll(".vm-row").length };
    });
    assert.ok(scrollHeight >= total * 21, `the list is ${scrollHeight} px high for ${total} rows`);
    assert.ok(drawn < 200, `${drawn} rows drawn`);
    assert.deepEqual((await drawnRows(page)).map((g) => g.group), expected.map((g) => g.group));
    let shot = false;
    for (let top = 0; top < scrollHeight; top += Math.round(clientHeight * 0.8)) {
      await scrollListTo(page, top);
      assert.deepEqual(await uncovered(page), [], `rows missing at scroll ${top}`);
      // Each group's drawn rows are one stretch of its rows in order, but for the selected row.
      for (const [i, { group, keys }] of (await drawnRows(page)).entries()) {
        if (keys.length === 0) continue;
        const want = expected[i].keys;
        const from = want.indexOf(keys[0]);
        assert.deepEqual(keys, want.slice(from, from + keys.length), `the rows of ${group} at scroll ${top}`);
      }
      if (!shot && top > scrollHeight / 3) {
        await screenshots(page, "long-list");
        shot = true;
      }
    }
    await scrollListTo(page, 0);
  });

  it("finds contacts with the search while scrolled far down, and shows the whole list again once cleared", async () => {
    await scrollListTo(page, 15000);
    const search = 'input[aria-label="Find a contact"]';
    await page.type(search, "ada a.");
    await nextFrames(page);
    const contacts = await annContacts();
    const matching = contacts.filter((c) => c.state !== "pending_in" && (c.displayName.toLowerCase().includes("ada a.") || c.handle.includes("ada a.")));
    const shown = await page.evaluate(() =>
      [...document.querySelectorAll(".vm-list > [role=group]:not([aria-label='Contact requests']) .vm-row .vm-row-name")].map((n) => n.textContent),
    );
    assert.deepEqual(shown.sort(), matching.map((c) => c.displayName).sort());
    assert.deepEqual(await uncovered(page), []);
    await page.click(search, { count: 3 });
    await page.keyboard.press("Backspace");
    await nextFrames(page);
    await scrollListTo(page, 8000);
    assert.deepEqual(await uncovered(page), []);
    await scrollListTo(page, 0);
  });

  it("goes down past the screen's end with the arrow keys and back up", async () => {
    const expected = expectedOrder(await annContacts());
    const navigable = expected.flatMap((g) => g.keys);
    await page.click(`#vm-row-${navigable[0]}`);
    const steps = 80;
    for (let i = 0; i < steps; i++) await page.keyboard.press("ArrowDown");
    const focused = () =>
      page.evaluate(() => {
        const row = document.activeElement;
        const list = document.querySelector(".vm-list").getBoundingClientRect();
        const box = row.getBoundingClientRect();
        return { id: row.id, selected: row.dataset.selected, inView: box.top >= list.top - 1 && box.bottom <= list.bottom + 1 };
      });
    assert.deepEqual(await focused(), { id: `vm-row-${navigable[steps]}`, selected: "true", inView: true });
    assert.ok((await page.evaluate(() => document.querySelector(".vm-list").scrollTop)) > 0);
    // Scrolled away with the wheel, the selected row keeps the focus and the keys go on from it.
    await scrollListTo(page, 0);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await focused(), { id: `vm-row-${navigable[steps + 1]}`, selected: "true", inView: true });
    for (let i = 0; i < steps + 1; i++) await page.keyboard.press("ArrowUp");
    assert.deepEqual(await focused(), { id: `vm-row-${navigable[0]}`, selected: "true", inView: true });
  });

  it("shows a contact who signed in while off screen online once their row comes into view, with a toast meanwhile", async () => {
    await scrollListTo(page, 0);
    // The last offline contact of the last crowd group: far below the screen.
    const contacts = await annContacts();
    const last = expectedOrder(contacts).find((g) => g.group === "Work");
    const offline = new Set(contacts.filter((c) => !c.presence.online).map((c) => c.handle));
    const key = last.keys.filter((k) => offline.has(k) && crowd.includes(k)).at(-1);
    const name = contacts.find((c) => c.handle === key).displayName;
    assert.equal(await page.$(`#vm-row-${key}`), null, "the row is not drawn while off screen");
    const header = () => page.$eval(".vm-list > [role=group][aria-label=Work] > .vm-group", (h) => h.textContent);
    const before = await header();
    assert.equal((await service.control("presence", { changes: [{ handle: key, online: true }] })).status, 200);
    const toast = await page.waitForSelector(".vm-toasts .vm-toast", { timeout: 20000 });
    assert.match(await toast.evaluate((t) => t.textContent), new RegExp(`${name.replace(".", "\\.")} has signed in\\.`));
    await waitFor("the Work group to count one more online", async () => (await header()) !== before);
    // While the toast shows, the list still scrolls and draws its rows.
    await page.$eval(".vm-list > [role=group][aria-label=Work] > .vm-group", (h) => h.scrollIntoView());
    await nextFrames(page);
    assert.deepEqual(await uncovered(page), []);
    await screenshots(page, "long-list-toast");
    // Online now, the row sits among the group's online rows, below the header just scrolled to.
    const row = await waitFor("the row drawn online", () =>
      page.evaluate((key) => {
        const row = document.getElementById(`vm-row-${key}`);
        if (!row) {
          document.querySelector(".vm-list").scrollTop += 200;
          return null;
        }
        row.scrollIntoView({ block: "center" });
        return { offline: row.dataset.offline ?? null, coin: row.querySelector(".vm-contact-coin").dataset.state, flash: row.querySelector(".vm-row-flash") !== null };
      }, key), { timeout: 20000 });
    assert.deepEqual(row, { offline: null, coin: "online", flash: true });
    const inOrder = expectedOrder(await annContacts()).find((g) => g.group === "Work").keys;
    const drawn = (await drawnRows(page)).find((g) => g.group === "Work").keys;
    const from = inOrder.indexOf(drawn[0]);
    assert.deepEqual(drawn, inOrder.slice(from, from + drawn.length));
  });
});
