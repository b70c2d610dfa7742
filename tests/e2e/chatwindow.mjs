// A conversation window as the user drives it in the real app: its page, found by peer, and lines
// typed into its composer and sent with Enter.
import { invoke, waitFor } from "./harness.mjs";

/** The page of the peer's conversation window once its composer shows. */
export async function chatPage(app, peer) {
  const target = await waitFor(`the conversation page of ${peer}`, async () =>
    app.browser.targets().find((t) => t.type() === "page" && t.url().includes(`chat.html?peer=${peer}`)) ?? null,
  );
  const chat = await target.page();
  await chat.waitForSelector("textarea.vm-textarea", { timeout: 20000 });
  return chat;
}

/** Types each text into the composer and sends it with Enter, waiting for its line each time. */
export async function sendLines(chat, texts) {
  const count = () => chat.evaluate(() => document.querySelectorAll(".vm-line[data-kind=text]").length);
  for (const text of texts) {
    const before = await count();
    await chat.focus("textarea.vm-textarea");
    await chat.keyboard.type(text);
    // The composer has drawn the typed text before Enter comes.
    await chat.waitForFunction((text) => document.querySelector("textarea.vm-textarea").value === text, { timeout: 5000 }, text);
    await chat.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    await chat.keyboard.press("Enter");
    await waitFor(`the line "${text}" in the conversation`, async () => (await count()) > before);
  }
}

/** The labels of the app's windows, asked from the buddy-list page. */
export async function windowLabels(buddyList) {
  return (await invoke(buddyList, "plugin:window|get_all_windows")).value;
}

/** Opens the peer's conversation from its row in the buddy list, as the user does. */
export async function openFromRow(app, buddyList, peer) {
  await buddyList.waitForSelector(`#vm-row-${peer}`, { timeout: 20000 });
  await buddyList.click(`#vm-row-${peer}`);
  return chatPage(app, peer);
}

/** Closes the peer's conversation window with its close button and waits until it has gone. */
export async function closeWindow(buddyList, chat, peer) {
  // The click closes the page it went to, which may end the click's own answer.
  await chat.click(".vm-tbtn[data-kind=close]").catch((error) => {
    if (!/Target closed|Session closed/.test(error.message)) throw error;
  });
  await waitFor(`${peer}'s conversation window to close`, async () => !(await windowLabels(buddyList)).includes(`chat-${peer}`));
}

/** The text lines of a conversation page that begin with `prefix`, as "text|sending", "text|failed" or "text|sent". */
export function lines(chat, prefix) {
  return chat.evaluate(
    (prefix) =>
      [...document.querySelectorAll(".vm-line[data-kind=text]")]
        .map((line) => `${line.querySelector(".vm-msg")?.textContent.trim() ?? ""}|${line.dataset.pending ?? "sent"}`)
        .filter((line) => line.startsWith(prefix)),
    prefix,
  );
}
