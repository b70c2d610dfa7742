// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Account } from "../core/native";
import { makeFixture, messageOf, type Fixture } from "../core/clientFixture";
import { settle, unreachable } from "../core/testkit";
import { animatedKey, useConnection, useEmbedStore, type ConnectionOptions } from "./connection";
import { fakeMediaQueries, recordingPlatform, TestPage } from "./testPage";
import { useWindowManager } from "./windowManager";

/** An account adapter whose sign-out the test sends, counting its live watchers. */
function fakeAccount() {
  const watchers = new Set<(account: Account) => void>();
  return {
    watch: (callback: (account: Account) => void) => {
      watchers.add(callback);
      return () => void watchers.delete(callback);
    },
    send: (account: Account) => {
      for (const watcher of [...watchers]) watcher(account);
    },
    watchers: () => watchers.size,
  };
}

let probeRenders = 0;

function Probe({ options }: { options: ConnectionOptions }) {
  probeRenders++;
  const { conn, signedIn, ready, onSignedIn, onSigninShown } = useConnection(options);
  return (
    <div data-testid="probe" data-conn={conn} data-signed-in={signedIn} data-ready={ready}>
      <button onClick={onSigninShown}>shown</button>
      <button onClick={onSignedIn}>animated</button>
    </div>
  );
}

async function mount(f: Fixture, options: Partial<ConnectionOptions> = {}) {
  const { platform, recorded } = recordingPlatform();
  const account = fakeAccount();
  let unlocks = 0;
  render(
    <TestPage client={f.client} platform={platform}>
      <Probe options={{ account, unlockAudio: () => void unlocks++, ...options }} />
    </TestPage>,
  );
  const run = async (step?: () => unknown) => {
    await act(async () => {
      await step?.();
      await settle();
    });
  };
  await run(() => f.client.connect());
  return { recorded, account, run, unlocks: () => unlocks, probe: () => screen.getByTestId("probe") };
}

describe("useConnection", () => {
  beforeEach(() => {
    fakeMediaQueries();
    useWindowManager.getState().closeAll();
    sessionStorage.clear();
  });
  afterEach(cleanup);

  it("keeps the page's windows when start ends signed out because the service cannot be reached", async () => {
    const f = makeFixture();
    f.transport.on("GET", "/me", unreachable);
    const page = await mount(f);
    useWindowManager.getState().openIm("ann");
    useWindowManager.getState().openDialog({ kind: "about" });
    await page.run(() => void f.client.start());
    expect(page.probe().dataset.conn).toBe("signed-out");
    expect(f.client.getSnapshot().error).toBe("Can't reach vorn");
    expect(page.recorded.calls).toEqual([]);
    expect(useWindowManager.getState().dialogs).toHaveLength(1);
    expect(useWindowManager.getState().ims).toHaveLength(1);
  });

  it.each<[string, (f: Fixture, account: ReturnType<typeof fakeAccount>) => unknown]>([
    ["the user signs out", (f) => f.client.signOut()],
    ["the service reports the session signed out", (f) => f.event({ t: "signed-out" })],
    ["the computer's account signs out", (_, account) => account.send({ signedIn: false, server: "https://vorn.test" })],
  ])("closes the in-page windows and asks the Chats to close all when %s", async (_, signOut) => {
    const f = makeFixture();
    const page = await mount(f);
    await page.run(() => void f.client.start());
    expect(page.probe().dataset.conn).toBe("online");
    useWindowManager.getState().openDialog({ kind: "prefs" });
    await page.run(() => signOut(f, page.account));
    expect(page.recorded.calls.filter((call) => call === "closeAll").length).toBeGreaterThanOrEqual(1);
    expect(useWindowManager.getState().dialogs).toEqual([]);
  });

  it("registers each listener once under strict mode and removes them all on unmount", async () => {
    const f = makeFixture();
    const page = await mount(f);
    expect(page.recorded.idleWatchers).toBe(1);
    expect(page.account.watchers()).toBe(1);
    await page.run(() => {
      document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }));
      document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }));
    });
    expect(page.unlocks()).toBe(2);
    await page.run(() => void f.client.start());
    await page.run(() => f.client.signOut());
    expect(page.recorded.calls).toEqual(["closeAll"]);
    cleanup();
    expect(page.recorded.idleWatchers).toBe(0);
    expect(page.account.watchers()).toBe(0);
  });

  it("keeps the embed store's online flag and unread count current", async () => {
    const f = makeFixture();
    f.service.summaries = [{ id: "c1", peer: "ann", unread: 2, lastSeq: 2, lastReadSeq: 0 } as never];
    const page = await mount(f);
    await page.run(() => void f.client.start());
    expect(useEmbedStore.getState()).toMatchObject({ online: true, unread: 1 });
    // A line that makes another chat unread, and reading it, change the count without drawing the
    // page that holds the hook again.
    const renders = probeRenders;
    await page.run(() => f.event({ t: "message", peer: "bo", message: { ...messageOf("b1", 1, "bo"), conversationId: "conv-bo" } }));
    expect(useEmbedStore.getState()).toMatchObject({ online: true, unread: 2 });
    await page.run(() => f.client.markRead("bo"));
    expect(useEmbedStore.getState()).toMatchObject({ online: true, unread: 1 });
    expect(probeRenders).toBe(renders);
    await page.run(() => f.client.signOut());
    expect(useEmbedStore.getState()).toMatchObject({ online: false, unread: 0 });
  });

  it.each([
    ["the sign-in screen never showed", false, false, true],
    ["the sign-in animation ran in this page before", true, true, true],
    ["the sign-in screen showed and its animation has not ended", true, false, false],
  ])("is ready at once when signed in if %s", async (_, shown, animatedBefore, ready) => {
    if (animatedBefore) sessionStorage.setItem(animatedKey, "1");
    const f = makeFixture();
    const page = await mount(f);
    if (shown) await page.run(() => screen.getByText("shown").click());
    expect(page.probe().dataset.ready).toBe("false");
    await page.run(() => void f.client.start());
    expect(page.probe().dataset.ready).toBe(String(ready));
    await page.run(() => screen.getByText("animated").click());
    expect(page.probe().dataset.ready).toBe("true");
  });
});
