// The dialog windows in the real app against the development service: a preference saved as the
// window closes, a contact request sent, and each dialog drawn in the light and dark themes.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

const sizes = {
  about: [300, 270],
  prefs: [500, 400],
  add: [340, 330],
  avatar: [460, 520],
};

/** Opens the dialog's window from the buddy list as the chats manager does, and answers its page once drawn. */
async function openDialog(app, buddyList, dialog, theme) {
  const [width, height] = sizes[dialog.kind];
  const label = `dialog-${dialog.kind}`;
  const query = new URLSearchParams({ d: JSON.stringify(dialog), ...(theme ? { theme } : {}) });
  const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
    options: { label, url: `dialog.html?${query}`, title: label, width, height, resizable: false, center: true, decorations: false },
  });
  assert.deepEqual(opened, { ok: true, value: null }, `${label} opens`);
  const page = await app.page(`/dialog.html?${query}`);
  await page.waitForSelector("section.vm-win .vm-titlebar", { timeout: 20000 });
  return { page, label };
}

async function labels(buddyList) {
  return (await invoke(buddyList, "plugin:window|get_all_windows")).value;
}

async function closed(buddyList, label) {
  await waitFor(`the window ${label} to close`, async () => !(await labels(buddyList)).includes(label));
}

describe("the dialog windows", () => {
  const home = makeHome();
  let service;
  let app;
  let buddyList;

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    service = await startDevService();
    ({ app, buddyList } = await launchWithService(home, service));
    assert.deepEqual((await invoke(buddyList, "sign_in")).ok, true);
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home.remove();
  });

  const held = async () => (await service.control("as/ann/me")).body.profile.prefs;

  it("saves a preference toggled just before the window closes", async () => {
    const { page, label } = await openDialog(app, buddyList, { kind: "prefs", section: "messages" });
    const box = 'input[type=checkbox]';
    await page.waitForSelector(box);
    const before = (await held()).timestamps === true;
    await page.evaluate(() => {
      const input = [...document.querySelectorAll("label")].find((l) => l.textContent === "Show timestamps").querySelector("input");
      input.click();
    });
    // Done closes the window at once, well inside the client's delay before it saves.
    await page.evaluate(() => document.querySelector("button[title='Close Preferences']").click()).catch(() => {});
    await closed(buddyList, label);
    await waitFor("the service to hold the toggled preference", async () => ((await held()).timestamps === true) !== before);
  });

  it("sends a contact request from the Add dialog and closes with Finish", async () => {
    assert.equal((await service.control("users", { name: "jo", handle: "jo" })).status, 200);
    const { page, label } = await openDialog(app, buddyList, { kind: "add" });
    await page.type("input[maxlength='32']", "jo");
    await page.click("button[title='Send the contact request']");
    await waitFor("the sent view", () =>
      page.evaluate(() => document.body.textContent.includes("A request was sent to") || document.querySelector("[role=alert]")?.textContent),
    );
    assert.equal(await page.evaluate(() => document.querySelector("[role=alert]")?.textContent ?? null), null);
    const state = (await service.control("as/ann/state")).body;
    assert.ok(state.contacts.some((c) => c.handle === "jo" && c.state === "pending_out"), JSON.stringify(state.contacts));
    await page.evaluate(() => document.querySelector(".vm-dialog-actions button[title='Close']").click()).catch(() => {});
    await closed(buddyList, label);
  });

  it("closes a window whose address names no dialog", async () => {
    const query = new URLSearchParams({ d: JSON.stringify({ kind: "nonsense" }) });
    await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "dialog-nonsense", url: `dialog.html?${query}`, title: "x", width: 300, height: 200, decorations: false },
    });
    await closed(buddyList, "dialog-nonsense");
  });

  it("draws every dialog in the light and dark themes", async () => {
    for (const theme of ["light", "dark"]) {
      for (const dialog of [{ kind: "about" }, { kind: "prefs", section: "account" }, { kind: "add" }, { kind: "avatar" }]) {
        const { page, label } = await openDialog(app, buddyList, dialog, theme);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 400))));
        await page.screenshot({ path: join(artefacts, `dialog-${dialog.kind}-${theme}.png`) });
        await invoke(buddyList, "plugin:window|close", { label });
        await closed(buddyList, label);
      }
    }
  });
});
