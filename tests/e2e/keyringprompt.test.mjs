// Signing in where the keyring asks the user first: a keyring without its login keyring, on a session
// bus that starts the desktop's password prompter when the keyring asks for it, as a desktop session does.
// Screenshots land in the build folder.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { appForTests, clickSignIn, keyringSession, run, themeScreenshots, waitFor } from "./harness.mjs";

const artefacts = process.env.VORN_ARTEFACTS ?? join(process.cwd(), "artefacts");
mkdirSync(artefacts, { recursive: true });

/** The X window of the keyring's prompt, once it shows (at most 20 s). */
async function promptWindow() {
  return waitFor("the keyring's password prompt on the screen", async () => {
    const found = await run("xdotool", ["search", "--onlyvisible", "--classname", "gcr-prompter"]).catch(() => ({ stdout: "" }));
    return found.stdout.trim().split("\n").filter(Boolean)[0] ?? null;
  });
}

describe("signing in while the keyring asks for a password", () => {
  const suite = appForTests({ unlock: false });

  it("names the keyring's question while the user answers it, then keeps the session", async () => {
    const { buddyList, service, home } = suite;
    await clickSignIn(buddyList);
    const asking = await buddyList.waitForSelector(".vm-signin-keyring", { timeout: 20000 });
    assert.equal(
      await asking.evaluate((node) => node.textContent),
      "Your keyring is asking for its password (or for a new one). Answer it to finish signing in.",
    );
    await themeScreenshots(buddyList, join(artefacts, "signin-keyring-asking"));

    // The user chooses a password for the new keyring; the prompt holds the keyboard while it shows.
    await promptWindow();
    await run("xdotool", ["type", "--delay", "30", "new-keyring-pw"]);
    await run("xdotool", ["key", "Tab"]);
    await run("xdotool", ["type", "--delay", "30", "new-keyring-pw"]);
    await run("xdotool", ["key", "Return"]);

    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    assert.equal(await buddyList.$(".vm-session-notice"), null, "a kept session says nothing of being forgotten");
    assert.match(keyringSession(home, service.origin), /^vd1\./);
  });
});

describe("signing in while the keyring's password prompt is dismissed", () => {
  const suite = appForTests({ unlock: false });

  it("signs in for this run, says why it is not remembered, and asks nothing more for the local store", async () => {
    const { buddyList, service, home } = suite;
    await clickSignIn(buddyList);
    await buddyList.waitForSelector(".vm-signin-keyring", { timeout: 20000 });
    await promptWindow();
    await run("xdotool", ["key", "Escape"]);
    const notice = await buddyList.waitForSelector(".vm-session-notice", { timeout: 20000 });
    // Declining to make a keyring leaves none to keep it in, and the keyring says just that.
    assert.match(await notice.evaluate((node) => node.textContent), /There is no keyring to keep it in\. Set up your desktop's keyring/);
    // The account comes through without a second prompt for the local store's key.
    await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 20000 });
    assert.equal(keyringSession(home, service.origin), "");
  });
});
