// What a new user's keyboard and pointer meet in the real app against the development service: Escape
// in the buddy list's search box, every menu and popup inside its window at the smallest and the usual
// window sizes (the row menu and its submenu near the right edge and the bottom, the status menu, the
// menubar's menus, the conversation window's pickers), and the Add dialog's group suggestions, which
// leave Tab, typing and the first click to the form. Screenshots, light and dark, land in the artefacts
// folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chatPage } from "./chatwindow.mjs";
import { startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, run, signInToMessenger, startWindowManager, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

/** The app's visible X window whose page is `page`, found by the page's own size after a marking title. */
async function xWindowOf(app, page) {
  const mark = `popups-${Math.random().toString(36).slice(2)}`;
  const title = await page.evaluate((mark) => {
    const before = document.title;
    document.title = mark;
    return before;
  }, mark);
  try {
    return await waitFor("the page's window to carry the marking title", async () => {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${mark}$`]).catch(() => ({ stdout: "" }));
      return stdout.trim().split("\n")[0] || null;
    });
  } finally {
    await page.evaluate((title) => (document.title = title), title);
  }
}

/** Resizes the X window `id` and waits until its page has the new size. */
async function resize(page, id, width, height) {
  await run("xdotool", ["windowsize", id, String(width), String(height)]);
  await waitFor(`the page to be ${width} x ${height}`, () => page.evaluate((w, h) => innerWidth === w && innerHeight === h, width, height));
}

/** The box of every element `selector` finds, with the window's size. */
function boxes(page, selector) {
  return page.evaluate((selector) => {
    const found = [...document.querySelectorAll(selector)].map((e) => e.getBoundingClientRect().toJSON());
    return { found, width: innerWidth, height: innerHeight };
  }, selector);
}

/** Fails unless every box lies within the window (a pixel of rounding allowed). */
function assertInside({ found, width, height }, what) {
  assert.ok(found.length > 0, `${what} is shown`);
  for (const box of found) {
    const inside = box.left >= -0.5 && box.top >= -0.5 && box.right <= width + 0.5 && box.bottom <= height + 0.5;
    assert.ok(inside, `${what} (${Math.round(box.left)},${Math.round(box.top)} to ${Math.round(box.right)},${Math.round(box.bottom)}) lies inside the ${width} x ${height} window`);
  }
}

/** Waits until the popups `selector` finds stand still (their entry animations and placement done). */
async function settled(page, selector, count = 1) {
  let last = "";
  await waitFor(`${count} × ${selector} to stand still`, async () => {
    const now = JSON.stringify(await boxes(page, selector));
    const still = now === last && JSON.parse(now).found.length === count;
    last = now;
    return still;
  }, { interval: 150 });
}

/** Closes the open menus with Escape, one press at a time: a press with none open would close the window. */
async function closeMenus(page) {
  await waitFor("the menus to close", async () => {
    if (await page.evaluate(() => document.querySelector("[role=menu]") === null)) return true;
    await page.keyboard.press("Escape");
    return false;
  });
}

describe("menus, popups and keys a new user meets", () => {
  const home = makeHome();
  let windowManager;
  let service;
  let app;
  let page;
  let buddyWindow;

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    windowManager = await startWindowManager();
    service = await startDevService({ args: ["--peer", "bob"] });
    ({ app, buddyList: page } = await launchWithService(home, service));
    await signInToMessenger(page);
    buddyWindow = await xWindowOf(app, page);
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    await windowManager?.stop();
    home.remove();
  });

  it("Escape clears the search box and keeps the window; in the empty box it closes the window as the frame does", async () => {
    const shown = async () => (await invoke(page, "plugin:window|is_visible")).value && !(await invoke(page, "plugin:window|is_minimized")).value;
    const search = ".vm-search input";
    const names = () => page.$$eval(".vm-list .vm-row .vm-row-name", (rows) => rows.map((r) => r.textContent));
    const all = await names();
    await page.click(search);
    await page.type(search, "gu");
    await waitFor("the search to narrow the list", async () => (await names()).join() === "Dan,Gus");
    await page.keyboard.press("Escape");
    await waitFor("the search to be cleared", async () => (await page.$eval(search, (input) => input.value)) === "");
    await waitFor("every row to come back", async () => (await names()).length === all.length);
    assert.equal(await shown(), true, "the buddy list is still shown");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Find a contact");
    await themeScreenshots(page, join(artefacts, "popups-search-escaped"));
    // What is typed next is a new search.
    await page.keyboard.type("b");
    assert.equal(await page.$eval(search, (input) => input.value), "b");
    await page.keyboard.press("Backspace");

    // A close of the buddy list: on a desktop without a tray icon, as here, it is minimised.
    await page.keyboard.press("Escape");
    await waitFor("the window to be minimised", async () => (await invoke(page, "plugin:window|is_minimized")).value === true);
    assert.equal((await invoke(page, "plugin:window|unminimize")).ok, true);
    await waitFor("the window to come back", shown);
  });

  it("keeps the row menu and its submenu inside a narrow and a usual window, near the right edge and the bottom", async () => {
    for (const [width, height] of [[240, 420], [300, 620]]) {
      await resize(page, buddyWindow, width, height);
      // The last row sits at the list's bottom once the list is scrolled to its end.
      await page.$eval(".vm-list", (list) => (list.scrollTop = list.scrollHeight));
      const last = await page.$$eval(".vm-list .vm-row[id]", (rows) => rows.at(-1).id);
      // At a row's middle and near its right end, for a row at the top and the one at the bottom.
      for (const [row, where] of [["vm-row-bob", 0.5], ["vm-row-bob", 0.97], [last, 0.5], [last, 0.97]]) {
        const box = await page.$eval(`#${row}`, (r) => r.getBoundingClientRect().toJSON());
        const x = box.left + box.width * where;
        const y = box.bottom - 2;
        await page.mouse.click(x, y, { button: "right" });
        await settled(page, "[role=menu]");
        const what = `the menu of ${row} opened at ${Math.round(x)},${Math.round(y)} in ${width} x ${height}`;
        assertInside(await boxes(page, "[role=menu]"), what);
        const menu = (await boxes(page, "[role=menu]")).found[0];
        assert.ok(!(x >= menu.left && x < menu.right && y >= menu.top && y < menu.bottom), `${what} leaves the pointer outside it`);

        await (await page.$("[role=menu] ::-p-text(Move to group)")).hover();
        await settled(page, "[role=menu]", 2);
        assertInside(await boxes(page, "[role=menu]"), `${what}, with its submenu`);
        if (width === 240 && row === "vm-row-bob" && where === 0.5) await themeScreenshots(page, join(artefacts, "popups-row-menu-narrow"));
        await closeMenus(page);
      }
    }
  });

  it("keeps the status menu and the menubar's menus inside the narrowest window", async () => {
    await resize(page, buddyWindow, 240, 420);
    await page.click(".vm-status-btn");
    await settled(page, "[role=menu]");
    assertInside(await boxes(page, "[role=menu]"), "the status menu");
    await closeMenus(page);
    for (const label of ["Messenger", "Contacts", "Actions", "Help"]) {
      const buttons = await page.$$(".vm-menubar [role=menuitem]");
      for (const button of buttons) if ((await button.evaluate((e) => e.textContent)) === label) await button.click();
      await settled(page, "[role=menu]");
      assertInside(await boxes(page, "[role=menu]"), `the ${label} menu`);
      if (label === "Help") await themeScreenshots(page, join(artefacts, "popups-help-menu-narrow"));
      await closeMenus(page);
    }
    await resize(page, buddyWindow, 300, 620);
  });

  it("keeps the conversation window's emoticons, colours and GIFs inside the smallest window", async () => {
    await page.focus("#vm-row-bob");
    await page.keyboard.press("Enter");
    const chat = await chatPage(app, "bob");
    await resize(chat, await xWindowOf(app, chat), 330, 320);
    await chat.click("[aria-label='Text formatting']");
    for (const [button, panel, name] of [
      ["[aria-label=Emoticons]", ".vm-emo-picker", "emoticons"],
      ["[aria-label='Text color']", ".vm-swatches", "colours"],
      ["[aria-label='Send a GIF']", ".vm-gif-panel", "gifs"],
    ]) {
      await chat.click(button);
      await settled(chat, panel);
      assertInside(await boxes(chat, panel), `the ${name} popup`);
      await themeScreenshots(chat, join(artefacts, `popups-chat-${name}`));
      await chat.keyboard.press("Escape");
      await waitFor(`the ${name} popup to close`, () => chat.evaluate((panel) => document.querySelector(panel) === null, panel));
    }
  });

  it("lets Tab, the typing and the first click on Send Request past the Add dialog's group suggestions", async () => {
    assert.equal((await service.control("users", { name: "zoe", handle: "zoe" })).status, 200);
    await page.click("button.vm-tool[title='Add someone to your list']");
    const dialog = await app.page("/dialog.html");
    await dialog.waitForSelector("section.vm-win .vm-form", { timeout: 20000 });
    // The field a label names, as a selector.
    const field = (label) =>
      dialog.evaluate((label) => {
        const found = [...document.querySelectorAll("label")].find((l) => l.textContent.startsWith(label));
        return `[id="${found.htmlFor}"]`;
      }, label);
    const group = await field("Add to group:");
    const intro = await field("Introduce yourself");
    const list = "[role=listbox]";

    await dialog.type(await field("Their Vorn ID:"), "zoe");
    await dialog.click(group, { count: 3 });
    await dialog.keyboard.type("Fa");
    await settled(dialog, list);
    assertInside(await boxes(dialog, list), "the group suggestions");
    assert.deepEqual(await dialog.$$eval(`${list} [role=option]`, (options) => options.map((o) => o.textContent)), ["Family"]);
    // In the page's font, the form's own.
    const fonts = await dialog.evaluate((list, group) => [getComputedStyle(document.querySelector(list)).fontFamily, getComputedStyle(document.querySelector(group)).fontFamily], list, group);
    assert.equal(fonts[0], fonts[1]);
    await themeScreenshots(dialog, join(artefacts, "popups-add-suggestions"));

    await dialog.keyboard.press("Tab");
    assert.equal(await dialog.evaluate(() => document.activeElement?.tagName), "TEXTAREA");
    await waitFor("the suggestions to close", () => dialog.evaluate((list) => document.querySelector(list) === null, list));
    await dialog.keyboard.type("hi");
    assert.equal(await dialog.$eval(intro, (t) => t.value), "hi");
    assert.equal(await dialog.$eval(group, (g) => g.value), "Fa");

    // With the list open again, the first click on Send Request sends.
    await dialog.click(group);
    await dialog.keyboard.type("m");
    await settled(dialog, list);
    await dialog.click("button[type=submit]");
    const outcome = await waitFor("the sent view or a failure", () =>
      dialog.evaluate(() => document.querySelector(".vm-dialog-body p:not(.vm-error)")?.textContent.startsWith("A request was sent to") ? "sent" : document.querySelector(".vm-error")?.textContent),
    );
    assert.equal(outcome, "sent");
    const zoe = (await service.control("as/ann/state")).body.contacts.find((c) => c.handle === "zoe");
    assert.equal(zoe?.group, "Fam");
    assert.equal(zoe?.state, "pending_out");
  });
});
