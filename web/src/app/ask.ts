// The page's questions to the user: a confirmation and a one-line prompt. In the desktop shell they are
// the application's own dialogs over the page's window, and the page goes on while they are open:
// every window's page shares one page process, which the engine's own confirm and prompt would stop,
// and with it every window, until the question is answered. Outside the shell, the browser's own.
//
// The button that says yes names what it does ("Remove", "Clear"), as a desktop's dialogs do, so the
// answer is clear without reading the question again; the other one is Cancel.
import { inShell } from "./desktop";
import { bridge } from "../native/bridge";

/** Answers true only when the user answered the question with its `action` button. */
export async function askUser(question: string, action: string): Promise<boolean> {
  if (!inShell()) return window.confirm(question);
  return (await bridge().invoke("plugin:dialog|confirm", { message: question, okLabel: action })) === true;
}

/** Answers the text the user typed and took with the `action` button, or null when the prompt was cancelled. */
export async function promptUser(question: string, value: string, action: string): Promise<string | null> {
  if (!inShell()) return window.prompt(question, value);
  const typed = await bridge().invoke("plugin:dialog|prompt", { message: question, value, okLabel: action });
  return typeof typed === "string" ? typed : null;
}
