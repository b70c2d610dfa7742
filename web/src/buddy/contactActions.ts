// The contact operations the list's menus run: a refusal from the service shows as a toast with the
// service's own words instead of passing silently.
import { promptUser } from "../app/ask";
import { showToast } from "../app/toasts";
import type { MessengerClient } from "../core/client";
import { groupNameLimit } from "./groups";

function refused(handle: string, title: string): (error: unknown) => void {
  return (error) =>
    showToast({
      id: `refused:${handle}`,
      handle,
      title,
      body: error instanceof Error && error.message ? error.message : "Something went wrong",
    });
}

export function moveContact(client: MessengerClient, handle: string, group: string): void {
  void client.moveContact(handle, group).catch(refused(handle, "Not moved"));
}

export function removeContact(client: MessengerClient, handle: string): void {
  void client.removeContact(handle).catch(refused(handle, "Not removed"));
}

export function ignoreContact(client: MessengerClient, handle: string): void {
  void client.ignore(handle, true).catch(refused(handle, "Not ignored"));
}

/**
 * Asks for a new group's name and moves the contact there. A name longer than the service keeps is
 * refused in the prompt: it asks again, saying why, with the typed name filled in.
 */
export async function moveToNewGroup(
  client: MessengerClient,
  handle: string,
  ask: (question: string, typed: string) => Promise<string | null> | string | null = (question, typed) => promptUser(question, typed, "Create"),
): Promise<void> {
  let question = "New group name";
  let typed = "";
  for (;;) {
    const answer = (await ask(question, typed))?.trim();
    if (!answer) return;
    if (answer.length <= groupNameLimit) return moveContact(client, handle, answer);
    question = `New group name (at most ${groupNameLimit} characters)`;
    typed = answer;
  }
}
