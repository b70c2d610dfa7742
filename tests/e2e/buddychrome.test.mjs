// The buddy list's own chrome in the real app against the development service and its scripted peer
// Bob: status, status message and invisibility set from the me bar reach the service and Bob's list;
// every menubar item that opens a dialog opens its window; a toast about Bob opens his conversation;
// the toast of the lines that came while signed out comes once, not again when the page is loaded again.
// Screenshots of the me bar, the open status menu and each menubar menu, light and dark, land in the
// artefacts folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, waitFor, signInToMessenger } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

async function windowLabels(page) {
  const answer = await invoke(page, "plugin:window|get_all_windows");
  assert.ok(answer.ok, answer.error);
  return answer.value.sort();
}

/** The open menu's entries as the user reads them ("—" for a separator). */
function menuEntries(page) {
  return page.evaluate(() => {
    const menu = document.querySelector("[role=menu]");
    return menu ? [...menu.children].map((child) => (child.classList.contains("vm-sep") ? "—" : child.textContent.trim())) : null;
  });
}

/** Clicks, with the pointer, the entry of the open menu whose text is `text`. */
async function chooseEntry(page, text) {
  const entry = await waitFor(`the menu entry "${text}"`, async () => {
    const handles = await page.$$("[role=menu] [role^=menuitem]");
    for (const handle of handles) if ((await handle.evaluate((e) => e.textContent.trim())) === text) return handle;
    return null;
  });
  await entry.click();
}

async function openMenubarMenu(page, label) {
  const button = await waitFor(`the menubar's ${label} button`, async () => {
    for (const handle of await page.$$(".vm-menubar [role=menuitem]")) if ((await handle.evaluate((e) => e.textContent)) === label) return handle;
    return null;
  });
  await button.click();
  await waitFor(`the ${label} menu to open`, () => page.evaluate(() => document.querySelector("[role=menu]") !== null));
}

async function closeMenu(page) {
  await page.keyboard.press("Escape");
  await waitFor("the menu to close", () => page.evaluate(() => document.querySelector("[role=menu]") === null));
}

async function screenshots(page, name, clip) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    await waitFor(`the ${scheme} theme`, () => page.evaluate((want) => document.documentElement.dataset.theme === want, scheme));
    // Menus and toasts slide in; the picture is taken once they stand still.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
    await page.screenshot({ path: join(artefacts, `${name}-${scheme}.png`), ...(clip ? { clip: await clip() } : {}) });
  }
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
}

describe("the buddy list's me bar, menubar and toasts", () => {
  const home = makeHome();
  let service;
  let app;
  let page;

  const annProfile = async () => (await service.control("as/ann/me")).body.profile;
  /** Ann as Bob's list shows her. */
  const annForBob = async () => (await service.control("as/bob/state")).body.contacts.find((c) => c.handle === "ann");
  const ownCoin = () => page.$eval(".vm-status-btn .vm-contact-coin", (coin) => coin.dataset.state);

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    service = await startDevService({ args: ["--peer", "bob"] });
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page, ".vm-me .vm-status-btn");
    await waitFor("Bob to be online in Ann's list", () => page.evaluate(() => document.querySelector("#vm-row-bob .vm-contact-coin")?.dataset.state === "online"));
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    home.remove();
  });

  it("sets a status from the status menu, and the service and Bob's list see it", async () => {
    assert.equal(await page.$eval(".vm-status-btn", (b) => b.getAttribute("aria-label")), "My status (signed in as ann)");
    await screenshots(page, "mebar", async () => {
      const box = await page.$eval(".vm-me", (e) => e.getBoundingClientRect().toJSON());
      return { x: 0, y: 0, width: box.width, height: box.bottom + 40 };
    });
    await page.click(".vm-status-btn");
    assert.deepEqual((await menuEntries(page)).slice(0, 9), [
      "Available ✓", "Busy", "Be Right Back", "Not at My Desk", "On the Phone", "On Vacation", "Out to Lunch", "Stepped Out", "New status message…",
    ]);
    await screenshots(page, "status-menu");
    await chooseEntry(page, "On the Phone");
    await waitFor("the service to hold On the Phone", async () => (await annProfile()).status === "phone");
    await waitFor("Bob's list to show Ann on the phone", async () => (await annForBob())?.presence.status === "phone");
    await page.click(".vm-status-btn");
    assert.equal((await menuEntries(page))[4], "On the Phone ✓");
    await closeMenu(page);
  });

  it("sets a status message from the box, which the status menu then offers again", async () => {
    await page.click(".vm-me input[aria-label='Status message']");
    await page.type(".vm-me input[aria-label='Status message']", "  at lunch  ");
    await page.keyboard.press("Enter");
    await waitFor("the service to hold the message", async () => {
      const profile = await annProfile();
      return profile.status === "custom" && profile.statusText === "at lunch";
    });
    await waitFor("Bob's list to show the message", async () => (await annForBob())?.presence.text === "at lunch");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), null);
    assert.equal(await page.$eval(".vm-me input", (input) => input.value), "at lunch");

    // Escape gives the message back untouched and saves nothing.
    const since = (await service.control("requests?path=/api/messenger/profile&method=PATCH")).body.last;
    await page.click(".vm-me input");
    await page.keyboard.type(" and then some");
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval(".vm-me input", (input) => input.value), "at lunch");
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    const patches = (await service.control(`requests?path=/api/messenger/profile&method=PATCH&since=${since}`)).body.requests;
    assert.deepEqual(patches, []);

    await page.click(".vm-status-btn");
    await waitFor("the recent message in the status menu", async () => (await menuEntries(page))?.includes("at lunch"));
    await screenshots(page, "status-menu-recent");
    await closeMenu(page);
  });

  it("goes invisible to Bob and back", async () => {
    await page.click(".vm-status-btn");
    await chooseEntry(page, "Invisible to everyone");
    await waitFor("the service to hold invisible", async () => (await annProfile()).invisible === true);
    await waitFor("Bob's list to show Ann offline", async () => (await annForBob())?.presence.online === false);
    await waitFor("the own coin to turn offline", async () => (await ownCoin()) === "offline");
    await page.click(".vm-status-btn");
    const entries = await menuEntries(page);
    assert.ok(!entries.some((entry) => entry.endsWith("✓") && entry !== "Invisible to everyone ✓"), JSON.stringify(entries));
    await chooseEntry(page, "Busy");
    await waitFor("the service to hold Busy, visible", async () => {
      const profile = await annProfile();
      return profile.status === "busy" && profile.invisible === false;
    });
    await waitFor("Bob's list to show Ann online again", async () => (await annForBob())?.presence.online === true);
  });

  it("shows each menubar menu", async () => {
    for (const [label, entries] of [
      ["Messenger", ["My Display Image…", "Preferences…", "—", "Sign Out"]],
      ["Contacts", ["Add a Contact…", "Show Offline Contacts ✓", "Ignore List…"]],
      ["Actions", ["Change Status…", "Export Chat History"]],
      ["Help", ["About vorn! Messenger"]],
    ]) {
      await openMenubarMenu(page, label);
      assert.deepEqual(await menuEntries(page), entries);
      await screenshots(page, `menubar-${label.toLowerCase()}`);
      await closeMenu(page);
    }
  });

  it("opens each dialog from the menubar as a window of its own", async () => {
    for (const [menu, entry, label, section] of [
      ["Messenger", "My Display Image…", "dialog-avatar"],
      ["Messenger", "Preferences…", "dialog-prefs", "General"],
      ["Contacts", "Add a Contact…", "dialog-add"],
      ["Contacts", "Ignore List…", "dialog-prefs", "Ignore List"],
      ["Help", "About vorn! Messenger", "dialog-about"],
    ]) {
      await openMenubarMenu(page, menu);
      await chooseEntry(page, entry);
      await waitFor(`the window ${label}`, async () => (await windowLabels(page)).includes(label));
      if (section) {
        const dialog = await app.page("/dialog.html");
        await waitFor(`the Preferences on ${section}`, () =>
          dialog.evaluate((want) => document.querySelector("[role=tab][aria-selected=true]")?.textContent === want, section),
        );
      }
      assert.equal((await invoke(page, "plugin:window|close", { label })).ok, true);
      await waitFor(`the window ${label} to close`, async () => !(await windowLabels(page)).includes(label));
    }
  });

  it("Change Status… opens the status menu, and Show Offline Contacts hides the offline rows", async () => {
    await openMenubarMenu(page, "Actions");
    await chooseEntry(page, "Change Status…");
    await waitFor("the status menu with the focus in it", () =>
      page.evaluate(() => {
        const menu = document.querySelector("[role=menu]");
        return menu?.textContent.includes("Invisible to everyone") && menu.contains(document.activeElement);
      }),
    );
    await closeMenu(page);

    assert.ok(await page.$("#vm-row-cat"), "Cat, offline, shows at first");
    await openMenubarMenu(page, "Contacts");
    await chooseEntry(page, "Show Offline Contacts ✓");
    await waitFor("Cat's row to go", async () => (await page.$("#vm-row-cat")) === null);
    await waitFor("the service to hold showOffline false", async () => (await annProfile()).prefs.showOffline === false);
    await openMenubarMenu(page, "Contacts");
    await chooseEntry(page, "Show Offline Contacts");
    await waitFor("Cat's row to come back", async () => (await page.$("#vm-row-cat")) !== null);
  });

  it("draws the footer's Add, IM and Buzz as 18 x 18 icons above their labels, and a conversation's tools at 28 x 26", async () => {
    const tools = await page.$$eval(".vm-footer .vm-tool", (buttons) =>
      buttons.map((button) => {
        const icon = button.querySelector("svg").getBoundingClientRect();
        const label = button.querySelector("span").getBoundingClientRect();
        return { label: button.textContent, icon: [icon.width, icon.height], labelBelowIcon: label.top >= icon.bottom };
      }),
    );
    await screenshots(page, "footer", () => page.$eval(".vm-footer", (footer) => {
      const { x, y, width, height } = footer.getBoundingClientRect();
      return { x, y, width, height };
    }));
    assert.deepEqual(tools, ["Add", "IM", "Buzz"].map((label) => ({ label, icon: [18, 18], labelBelowIcon: true })));
    // The conversation page's tool buttons share the class with the footer's; each keeps its own size.
    await page.evaluate(() => window.__vorn.emit("vorn://chats", { from: "test", message: { t: "open", peer: "cat", focus: false } }));
    const chat = await app.page("/chat.html?peer=cat");
    await chat.waitForSelector(".vm-iconbar .vm-tool", { timeout: 20000 });
    // The window grows in from a smaller scale: it is measured once it stands at its own size.
    await waitFor("the conversation window to finish growing in", () =>
      chat.evaluate(() => {
        const style = getComputedStyle(document.querySelector("section.vm-win"));
        return style.transform === "none" && style.opacity === "1";
      }),
    );
    const chatTools = await chat.$$eval(".vm-iconbar .vm-tool", (tools) =>
      tools.map((tool) => [tool.getAttribute("aria-label"), Math.round(tool.getBoundingClientRect().width), Math.round(tool.getBoundingClientRect().height)]),
    );
    await chat.screenshot({ path: join(artefacts, "chat-tools-light.png") });
    assert.ok(chatTools.length >= 3, JSON.stringify(chatTools));
    for (const [label, width, height] of chatTools) assert.deepEqual([label, width, height], [label, 28, 26]);
    assert.equal((await invoke(page, "plugin:window|close", { label: "chat-cat" })).ok, true);
    await waitFor("Cat's conversation window to close", async () => !(await windowLabels(page)).includes("chat-cat"));
  });

  it("shows a toast when Bob signs in, which opens his conversation", async () => {
    assert.equal((await service.control("as/bob/presence", { action: "signout" })).status, 204);
    await waitFor("Bob to be offline", () => page.evaluate(() => document.querySelector("#vm-row-bob .vm-contact-coin")?.dataset.state === "offline"));
    assert.equal((await service.control("as/bob/presence", { action: "signin", idle: false })).status, 200);
    const toast = await page.waitForSelector(".vm-toasts .vm-toast", { timeout: 20000 });
    assert.equal(await toast.evaluate((t) => t.textContent), " vorn! MESSENGERBob has signed in.");
    await screenshots(page, "toast");
    await toast.click();
    await waitFor("Bob's conversation window", async () => (await windowLabels(page)).includes("chat-bob"));
    await waitFor("the toast to go", () => page.evaluate(() => document.querySelector(".vm-toast") === null));
  });

  it("tells of the lines that came while signed out once: the buddy list loaded again tells of none", async () => {
    const offlineToasts = () =>
      page.evaluate(() => [...document.querySelectorAll(".vm-toast")].map((t) => t.textContent).filter((text) => text.includes("offline message")));
    // The toast of the first sign-in (the seeded lines) has gone first.
    await waitFor("no offline-messages toast", async () => (await offlineToasts()).length === 0, { timeout: 10000 });
    // Signed out of the messenger at the service, as another device does; Bob writes meanwhile.
    assert.equal((await service.control("as/ann/presence", { action: "signout" })).status, 204);
    await page.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    for (const body of ["while you were out 1", "while you were out 2"]) {
      const answer = await service.control("as/bob/messages", { to: "ann", content: { kind: "text", body } });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
    }
    await page.click("::-p-text(Sign In)");
    const [told] = await waitFor("the offline-messages toast", async () => {
      const shown = await offlineToasts();
      return shown.length > 0 ? shown : null;
    });
    // Bob's two lines, and what the seeded service holds unread for Ann.
    assert.match(told, /^ vorn! MESSENGERYou have [2-9] offline messages They arrived while you were signed out\.$/);
    await screenshots(page, "toast-offline");
    await page.evaluate(() => [...document.querySelectorAll(".vm-toast")].find((t) => t.textContent.includes("offline message"))?.click());
    await waitFor("the toast to go", async () => (await offlineToasts()).length === 0);

    // Loaded again, the page signs in again over what it kept: the two lines are no news any more.
    await page.reload();
    await page.waitForSelector(".vm-me .vm-status-btn", { timeout: 30000 });
    await waitFor("the list back online", () => page.evaluate(() => document.querySelector("#vm-row-bob") !== null), { timeout: 20000 });
    const seen = new Set();
    const until = Date.now() + 8000;
    while (Date.now() < until) {
      for (const text of await offlineToasts()) seen.add(text);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual([...seen], [], "no offline-messages toast after the reload");
  });
});
