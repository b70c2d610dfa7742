// A conversation window as the user drives it in the real app: its page, found by peer, and lines
// typed into its composer and sent with Enter.
import { waitFor } from "./harness.mjs";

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
