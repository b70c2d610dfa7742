// The page's questions to the user: a confirmation and a one-line prompt. In the desktop shell they are
// the application's own dialogs over the page's window, and the page goes on while they are open:
// every window's page shares one page process, which the engine's own confirm and prompt would stop,
// and with it every window, until the question is answered. Outside the shell, the browser's own.
import { inShell } from "./desktop";
import { bridge } from "../native/bridge";

/** Answers true only when the user answered the question with OK. */
export async function askUser(question: string): Promise<boolean> {
  if (!inShell()) return window.confirm(question);
  return (await bridge().invoke("plugin:dialog|confirm", { message: question })) === true;
}

/** Answers the text the user typed, or null when the prompt was cancelled. */
export async function promptUser(question: string, value = ""): Promise<string | null> {
  if (!inShell()) return window.prompt(question, value);
  const typed = await bridge().invoke("plugin:dialog|prompt", { message: question, value });
  return typeof typed === "string" ? typed : null;
}
