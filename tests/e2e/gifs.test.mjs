// The GIF picker of a conversation window in the real app, against the development service's
// scripted peer: previews through the media scheme, a search, a pick that reaches the peer unchanged,
// a GIF from the peer, the picker's empty and failure states, and screenshots in both themes.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { request } from "node:https";
import { after, before, describe, it } from "node:test";
import { devCaFile, startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS;

/** One request to the service with a bearer token; answers the status and the body's bytes. */
function exchange(url, { token, method = "GET", type, body } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { authorization: `Bearer ${token}`, ...(type ? { "content-type": type } : {}) };
    const req = request(url, { method, ca: readFileSync(devCaFile), headers }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, bytes: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

/** What the open picker shows: heading, GIF titles, how many previews have loaded, and the footer's status. */
function pickerView(page) {
  return page.evaluate(() => {
    const panel = document.querySelector(".vm-gif-panel");
    if (!panel) return null;
    const options = [...panel.querySelectorAll("[role=option]")];
    const status = panel.querySelector(".vm-gif-status");
    return {
      heading: panel.querySelector(".vm-gif-heading")?.textContent,
      titles: options.map((o) => o.getAttribute("title")),
      loaded: options.filter((o) => {
        const img = o.querySelector("img");
        return img.complete && img.naturalWidth > 0;
      }).length,
      sources: options.map((o) => o.querySelector("img").getAttribute("src")),
      status: status?.textContent ?? "",
      statusIsError: status?.classList.contains("vm-error") ?? false,
      focused: document.activeElement?.getAttribute("aria-label") ?? null,
    };
  });
}

/** Waits until the open picker shows what `wanted` accepts; a time-out says what it showed last. */
async function pickerShows(page, what, wanted) {
  let last;
  try {
    return await waitFor(what, async () => {
      last = await pickerView(page);
      return last && wanted(last) ? last : null;
    });
  } catch (error) {
    throw new Error(`${error.message}; the picker showed ${JSON.stringify(last)}`);
  }
}

/** Replaces the search field's text as the user would, by selecting it all and typing. */
async function search(page, text) {
  await page.click(".vm-gif-search", { clickCount: 3 });
  await page.keyboard.press("Backspace");
  if (text) await page.keyboard.type(text);
}

describe("the GIF picker in a conversation window", () => {
  const home = makeHome();
  let service;
  let app;
  let buddyList;
  let chat;
  let annToken;
  let bobToken;

  before(async () => {
    service = await startDevService({ args: ["--peer", "bob"] });
    ({ app, buddyList } = await launchWithService(home, service));
    assert.equal((await invoke(buddyList, "sign_in")).ok, true);
    assert.equal((await service.control("as/ann/presence", { action: "signin" })).status, 200);
    annToken = (await service.control("token", { user: "ann" })).body.token;
    bobToken = (await service.control("token", { user: "bob" })).body.token;
    const opened = await invoke(buddyList, "plugin:webview|create_webview_window", {
      options: { label: "chat-bob", url: "chat.html?peer=bob", title: "bob", decorations: false, width: 480, height: 600 },
    });
    assert.deepEqual(opened, { ok: true, value: null });
    chat = await app.page("/chat.html");
    await chat.waitForSelector("button[aria-label='Send a GIF']:not([disabled])", { timeout: 20000 });
    if (artefacts) mkdirSync(artefacts, { recursive: true });
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    await service?.stop();
    home.remove();
  });

  const searchFault = { path: "/api/messenger/gifs", status: 503, body: { error: { message: "GIF search isn't available." } }, times: 0 };

  async function openPicker() {
    if (!(await pickerView(chat))) await chat.click("button[aria-label='Send a GIF']");
    return pickerShows(chat, "the picker's trending GIFs with their previews", (view) => view.heading === "Trending" && view.titles.length > 0 && view.loaded === view.titles.length);
  }

  /**
   * Searches for `text` and waits until the service has answered that very query: typed slowly, the
   * text typed so far is searched too, and the picker shows that answer until the whole query's.
   */
  async function searchFor(text) {
    const searches = "requests?path=/api/messenger/gifs&method=GET";
    const since = (await service.control(searches)).body.last;
    await search(chat, text);
    const query = text.trim().toLowerCase();
    await waitFor(`the service to answer the search for "${query}"`, async () =>
      (await service.control(`${searches}&since=${since}`)).body.requests.some((r) => new URLSearchParams(r.query).get("q") === query),
    );
  }

  async function shot(name) {
    if (!artefacts) return;
    // Animations and the previews settle before the picture is taken.
    await chat.evaluate(() => Promise.all([...document.images].map((img) => img.decode().catch(() => {}))));
    await chat.screenshot({ path: `${artefacts}/${name}.png` });
  }

  it("searches, sends the picked GIF at once, and the peer receives it unchanged", async () => {
    const trending = await openPicker();
    assert.equal(trending.focused, "Search GIFs", "opening the picker focuses its search field");
    assert.equal(trending.titles.length, 12);
    const place = await chat.evaluate(() => {
      const panel = document.querySelector(".vm-gif-panel").getBoundingClientRect();
      const button = document.querySelector("button[aria-label='Send a GIF']").getBoundingClientRect();
      return { gap: button.top - panel.bottom, left: panel.left, right: innerWidth - panel.right, width: panel.width };
    });
    assert.deepEqual({ gap: Math.round(place.gap), width: Math.round(place.width) }, { gap: 4, width: 300 }, "above the button, 4 pixels away");
    assert.ok(place.left >= 8 && place.right >= 8, `kept inside the window: ${JSON.stringify(place)}`);
    for (const source of trending.sources) assert.match(source, /^vorn-media:\/\/localhost\/%2Fapi%2Fmessenger%2Fgifs%2F[a-z-]+$/);

    await searchFor("  Happy ");
    const results = await pickerShows(chat, "the results for happy", (view) => view.heading === "Results" && view.titles.join() === "happy cat,happy dance" && view.loaded === 2);
    assert.equal(results.status, "");
    await shot("gif-picker-light-results");

    const lines = () => chat.evaluate(() => document.querySelectorAll(".vm-line[data-kind='image']").length);
    const before = await lines();
    await chat.keyboard.press("Enter");
    await waitFor("the picker to close and the GIF's line to be sent", async () =>
      chat.evaluate((before) => {
        const all = [...document.querySelectorAll(".vm-line[data-kind='image']")];
        const line = all.at(-1);
        return !document.querySelector(".vm-gif-panel") && all.length === before + 1 && !line.hasAttribute("data-pending") && line.querySelector(".vm-gif-badge")?.textContent === "GIF" && line.textContent.includes("sent a picture");
      }, before),
    );
    assert.equal(await lines(), before + 1);
    await waitFor("the peer to like the picture", async () => chat.evaluate(() => document.querySelector(".vm-log").textContent.includes("Nice picture!")), { timeout: 10000 });

    const history = await service.control("as/bob/history?with=ann&limit=5");
    const received = history.body.messages.filter((m) => m.kind === "image").at(-1);
    assert.equal(received.from, "ann");
    assert.equal(received.body, "");
    assert.deepEqual({ width: received.data.picture.width, height: received.data.picture.height, animated: received.data.picture.animated }, { width: 160, height: 120, animated: true });
    const sent = await exchange(`${service.origin}/api/messenger/pictures/${received.data.picture.id}`, { token: bobToken });
    const original = await exchange(`${service.origin}/api/messenger/gifs/happy-cat?size=full`, { token: annToken });
    assert.equal(sent.status, 200);
    assert.ok(sent.bytes.equals(original.bytes), "the GIF arrived byte for byte as the catalogue holds it");
  });

  it("shows a GIF from the peer through the media scheme", async () => {
    const gif = await exchange(`${service.origin}/api/messenger/gifs/dog-waving?size=full`, { token: bobToken });
    const pictureId = randomUUID();
    const uploaded = await exchange(`${service.origin}/api/messenger/pictures/${pictureId}`, { token: bobToken, method: "PUT", type: "image/gif", body: gif.bytes });
    assert.equal(uploaded.status, 200, uploaded.bytes.toString());
    assert.equal((await service.control("as/bob/messages", { to: "ann", content: { kind: "image", pictureId } })).status, 200);
    const shown = await waitFor("the peer's GIF in the log", async () =>
      chat.evaluate(() => {
        const line = [...document.querySelectorAll(".vm-line[data-kind='image']")].at(-1);
        const img = line?.querySelector(".vm-snap img");
        if (!line?.textContent.includes("sent you a picture") || !img?.complete || img.naturalWidth === 0) return null;
        return { src: img.getAttribute("src"), width: img.naturalWidth, badge: line.querySelector(".vm-gif-badge")?.textContent };
      }),
    );
    assert.deepEqual(shown, { src: `vorn-media://localhost/${encodeURIComponent(`/api/messenger/pictures/${pictureId}`)}`, width: 160, badge: "GIF" });
  });

  it("says when nothing matches, when the search fails and when a GIF does not load", async () => {
    await openPicker();
    await searchFor("zzzz");
    await pickerShows(chat, "the empty result", (view) => view.status === "No GIFs for “zzzz”");
    await shot("gif-picker-light-empty");

    assert.equal((await service.control("faults", searchFault)).status, 200);
    await searchFor("cats");
    const failed = await pickerShows(chat, "the search's failure", (view) => view.status === "GIF search isn't available.");
    assert.equal(failed.statusIsError, true);
    await shot("gif-picker-light-failure");
    assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);

    // A GIF whose full size the service refuses: the preview is already shown, the pick fails, and
    // its text stays until the next pick, over the search's own.
    await searchFor("dog");
    await pickerShows(chat, "the dog GIFs", (view) => view.titles.includes("dog waving") && view.loaded === view.titles.length);
    assert.equal((await service.control("faults", { path: "/api/messenger/gifs/dog-waving", status: 404, times: 0 })).status, 200);
    await chat.click(".vm-gif[title='dog waving']");
    const refused = await pickerShows(chat, "the pick's failure", (view) => view.status === "That GIF didn't load. Try another.");
    assert.equal(refused.statusIsError, true);
    assert.equal(await chat.evaluate(() => Boolean(document.querySelector(".vm-gif-panel"))), true, "the picker stays open");
    assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
    await chat.keyboard.press("Escape");
    await waitFor("the picker to close", async () => (await pickerView(chat)) === null);
  });

  it("draws the picker's results, empty and failure states in the dark theme", async () => {
    await chat.goto(`${chat.url()}&theme=dark`);
    await chat.waitForSelector("button[aria-label='Send a GIF']:not([disabled])", { timeout: 20000 });
    await openPicker();
    await searchFor("happy");
    await pickerShows(chat, "the results for happy", (view) => view.titles.join() === "happy cat,happy dance" && view.loaded === 2);
    await shot("gif-picker-dark-results");
    await searchFor("zzzz");
    await pickerShows(chat, "the empty result", (view) => view.status === "No GIFs for “zzzz”");
    await shot("gif-picker-dark-empty");
    assert.equal((await service.control("faults", searchFault)).status, 200);
    await searchFor("cats");
    await pickerShows(chat, "the search's failure", (view) => view.status === "GIF search isn't available.");
    await shot("gif-picker-dark-failure");
    assert.equal((await service.control("faults", undefined, "DELETE")).status, 204);
  });
});
