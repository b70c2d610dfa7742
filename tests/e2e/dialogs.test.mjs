// The dialog windows in the real app against the development service: a preference saved as the
// window closes, a contact request sent and requests answered, an own picture cropped into the display
// image, a picture saved from the viewer and the chat history exported into the test's own download
// folder, and each dialog drawn in the light and dark themes.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { getBytes, startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");

const sizes = {
  about: [300, 270],
  prefs: [500, 400],
  add: [340, 330],
  avatar: [460, 520],
  request: [360, 360],
  picture: [300, 230],
};

/** Opens the dialog's window from the buddy list as the chats manager does, and answers its page once drawn. */
async function openDialog(app, buddyList, dialog, theme) {
  const [width, height] = sizes[dialog.kind];
  const label = dialog.handle ? `dialog-${dialog.kind}-${dialog.handle}` : `dialog-${dialog.kind}`;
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

/** Clicks the element the selector finds, inside the page (a click that closes the window may end the call). */
async function click(page, selector) {
  await page.waitForSelector(selector);
  await page.evaluate((selector) => document.querySelector(selector).click(), selector).catch(() => {});
}

/** The width and height a WebP file's header gives (lossy, lossless or extended). */
function webpSize(bytes) {
  if (bytes.toString("latin1", 0, 4) !== "RIFF" || bytes.toString("latin1", 8, 12) !== "WEBP") return null;
  const chunk = bytes.toString("latin1", 12, 16);
  if (chunk === "VP8 ") return { width: bytes.readUInt16LE(26) & 0x3fff, height: bytes.readUInt16LE(28) & 0x3fff };
  if (chunk === "VP8L") {
    const bits = bytes.readUInt32LE(21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 };
  }
  if (chunk === "VP8X") return { width: 1 + bytes.readUIntLE(24, 3), height: 1 + bytes.readUIntLE(27, 3) };
  return null;
}

/** The toasts a dialog page shows, as their text. */
function toastTexts(page) {
  return page.evaluate(() => [...document.querySelectorAll(".vm-dialog-toast")].map((toast) => toast.textContent));
}

describe("the dialog windows", () => {
  const home = makeHome();
  // The test's own download folder, named the XDG way in a configuration folder of the test's own.
  const downloads = join(home.root, "e2e-downloads");
  let service;
  let app;
  let buddyList;

  before(async () => {
    mkdirSync(artefacts, { recursive: true });
    mkdirSync(join(home.root, "config"), { recursive: true });
    writeFileSync(join(home.root, "config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/e2e-downloads"\n');
    process.env.XDG_CONFIG_HOME = join(home.root, "config");
    service = await startDevService();
    // A second request besides the seeded one from dan, made before ann signs in.
    assert.equal((await service.control("users", { name: "kim", handle: "kim" })).status, 200);
    assert.equal((await service.control("as/kim/contacts", { handle: "ann", message: "Hi, it's Kim from the gym" })).status, 200);
    ({ app, buddyList } = await launchWithService(home, service));
    assert.deepEqual((await invoke(buddyList, "sign_in")).ok, true);
    // Signed in to the messenger from the buddy list, so that every window's client is online.
    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    await buddyList.click("::-p-text(Sign In)");
    await buddyList.waitForSelector(".vm-list .vm-row", { timeout: 20000 });
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home.remove();
  });

  const held = async () => (await service.control("as/ann/me")).body.profile.prefs;
  const contactsOf = async (user) => (await service.control(`as/${user}/state`)).body.contacts;
  const saved = () => (existsSync(downloads) ? readdirSync(downloads).filter((name) => !name.startsWith(".")) : []);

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

  it("answers contact requests: an accepted one joins both lists and opens the chat, a denied one leaves the asker's", async () => {
    // dan asked ann before the test began.
    const { page, label } = await openDialog(app, buddyList, { kind: "request", handle: "dan" });
    await waitFor("the request to show", () => page.evaluate(() => document.body.textContent.includes("wants to add you to their Messenger List.")));
    await page.screenshot({ path: join(artefacts, "dialog-request-light.png") });
    await click(page, "button[title='Send your answer']");
    await closed(buddyList, label);
    await waitFor("dan's list to hold ann as accepted", async () => (await contactsOf("dan")).some((c) => c.handle === "ann" && c.state === "accepted"));
    assert.ok((await contactsOf("ann")).some((c) => c.handle === "dan" && c.state === "accepted"));
    await waitFor("dan's conversation window to open", async () => (await labels(buddyList)).includes("chat-dan"));
    await invoke(buddyList, "plugin:window|close", { label: "chat-dan" });
    await closed(buddyList, "chat-dan");

    // kim asked before ann signed in (see `before`).
    const asked = await openDialog(app, buddyList, { kind: "request", handle: "kim" });
    await waitFor("kim's request to show", () => asked.page.evaluate(() => document.body.textContent.includes("Hi, it's Kim from the gym")));
    await asked.page.evaluate(() => [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === "Deny").querySelector("input").click());
    await asked.page.type("input[placeholder=\"Optional message (they'll see it)\"]", "Sorry, I don't know you");
    await click(asked.page, "button[title='Send your answer']");
    await closed(buddyList, asked.label);
    await waitFor("ann to be gone from kim's list", async () => !(await contactsOf("kim")).some((c) => c.handle === "ann"));
    assert.ok(!(await contactsOf("ann")).some((c) => c.handle === "kim"), "kim is not on ann's list either");
  });

  it("frames an own picture in the cropper and saves it as the 96×96 WebP display image", async () => {
    const before = (await service.control("as/ann/me")).body.profile.avatar;
    const { page, label } = await openDialog(app, buddyList, { kind: "avatar" });
    await click(page, "button[title='Use a photo of your own']");
    await page.waitForSelector("input[type=file]");
    // A 400 × 300 picture made in the page, chosen as a file would be.
    await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(400, 300);
      const context = canvas.getContext("2d");
      const gradient = context.createLinearGradient(0, 0, 400, 300);
      gradient.addColorStop(0, "#6a32c4");
      gradient.addColorStop(1, "#f6b93b");
      context.fillStyle = gradient;
      context.fillRect(0, 0, 400, 300);
      context.fillStyle = "#fff";
      context.beginPath();
      context.arc(200, 150, 80, 0, Math.PI * 2);
      context.fill();
      const file = new File([await canvas.convertToBlob({ type: "image/png" })], "me.png", { type: "image/png" });
      const transfer = new DataTransfer();
      transfer.items.add(file);
      const input = document.querySelector("input[type=file]");
      input.files = transfer.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await page.waitForSelector("canvas:not([data-empty])");
    // Dragged sideways a little: the picture is wider than the stage.
    const stage = await (await page.$("canvas")).boundingBox();
    await page.mouse.move(stage.x + 100, stage.y + 100);
    await page.mouse.down();
    await page.mouse.move(stage.x + 120, stage.y + 100, { steps: 4 });
    await page.mouse.up();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 200))));
    await page.screenshot({ path: join(artefacts, "dialog-cropper-light.png") });
    await click(page, "button[title='Save as your display image']");
    await closed(buddyList, label);

    const avatar = (await service.control("as/ann/me")).body.profile.avatar;
    assert.notEqual(avatar, before);
    assert.match(avatar, /^\/api\/messenger\/avatars\//);
    const { body: minted } = await service.control("token", { user: "ann" });
    const image = await getBytes(`${service.origin}${avatar}`, minted.token);
    assert.equal(image.status, 200);
    assert.deepEqual(webpSize(image.bytes), { width: 96, height: 96 });
    // Opened again, the chooser shows the new display image and starts on "My picture".
    const again = await openDialog(app, buddyList, { kind: "avatar" });
    await waitFor("the chooser to show the new display image", () =>
      again.page.evaluate((avatar) => [...document.querySelectorAll(".vm-avatar-current img")].some((img) => decodeURIComponent(img.src).includes(avatar)), avatar),
    );
    assert.equal(await again.page.evaluate(() => document.querySelector("[role=tab][aria-selected=true]").title), "Use a photo of your own");
    await invoke(buddyList, "plugin:window|close", { label: again.label });
    await closed(buddyList, again.label);
  });

  it("saves a picture from the viewer into the download folder under a safe name", async () => {
    const bob = (await contactsOf("ann")).find((c) => c.handle === "bob");
    const { page, label } = await openDialog(app, buddyList, { kind: "picture", src: bob.avatar, from: "../Bob", width: 96, height: 96 });
    await page.waitForFunction(() => document.querySelector(".vm-viewer img")?.complete && document.querySelector(".vm-viewer img").naturalWidth > 0);
    await page.screenshot({ path: join(artefacts, "dialog-picture-light.png") });
    await click(page, "a[download]");
    await waitFor("the picture in the download folder", () => saved().includes("vorn-picture-_Bob.png"));
    const { body: minted } = await service.control("token", { user: "ann" });
    const original = await getBytes(`${service.origin}${bob.avatar}`, minted.token);
    assert.deepEqual(readFileSync(join(downloads, "vorn-picture-_Bob.png")), original.bytes);
    await waitFor("the toast naming the saved file", async () => (await toastTexts(page)).some((t) => t.includes(join(downloads, "vorn-picture-_Bob.png"))));
    // Saved again, it gets a number instead of replacing the first.
    await click(page, "a[download]");
    await waitFor("the second copy", () => saved().includes("vorn-picture-_Bob (2).png"));
    await invoke(buddyList, "plugin:window|close", { label });
    await closed(buddyList, label);
  });

  it("exports the chat history from My Account into the download folder", async () => {
    const { page, label } = await openDialog(app, buddyList, { kind: "prefs", section: "account" });
    await page.waitForSelector("a.vm-btn[download]");
    await page.evaluate(() => [...document.querySelectorAll("a.vm-btn")].find((a) => a.textContent.includes("Export chat history")).click());
    await waitFor("the export in the download folder", () => saved().includes("vorn-messenger-ann.json"));
    const file = JSON.parse(readFileSync(join(downloads, "vorn-messenger-ann.json"), "utf8"));
    const direct = (await service.control("as/ann/export")).body;
    delete file.exportedAt;
    delete direct.exportedAt;
    assert.deepEqual(file, direct);
    assert.ok(file.conversations.some((c) => c.with === "bob" && c.messages.length > 0), "the conversation with bob is in it");
    await waitFor("the toast naming the saved file", async () => (await toastTexts(page)).some((t) => t.includes(join(downloads, "vorn-messenger-ann.json"))));
    await page.screenshot({ path: join(artefacts, "dialog-prefs-exported-light.png") });
    await invoke(buddyList, "plugin:window|close", { label });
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
      const bob = (await contactsOf("ann")).find((c) => c.handle === "bob");
      const picture = { kind: "picture", src: bob.avatar, from: "Bob", width: 96, height: 96 };
      for (const dialog of [{ kind: "about" }, { kind: "prefs", section: "account" }, { kind: "add" }, { kind: "avatar" }, picture]) {
        const { page, label } = await openDialog(app, buddyList, dialog, theme);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 400))));
        await page.screenshot({ path: join(artefacts, `dialog-${dialog.kind}-${theme}.png`) });
        await invoke(buddyList, "plugin:window|close", { label });
        await closed(buddyList, label);
      }
    }
  });
});
