// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeMediaQueries, recordingPlatform, TestPage } from "../app/testPage";
import { makeFixture, profileOf } from "../core/clientFixture";
import type { Account, SignInProgress } from "../core/native";
import { ok, settle, status } from "../core/testkit";
import type { Bus } from "../app/bus";
import { BuddyListRoot } from "./BuddyListRoot";
import { keepSignedOutLines, listenLeftBehind, sessionEnded, sessionStarted } from "./sessionEnd";
import type { UpdateEvents } from "./UpdateBanner";

/** An account adapter that answers `current` when the test says, and sends changes to its watchers. */
function fakeAccount() {
  const watchers = new Set<(account: Account) => void>();
  const told = new Set<(progress: SignInProgress) => void>();
  let answer!: (account: Account) => void;
  const current = new Promise<Account>((resolve) => (answer = resolve));
  return {
    adapter: {
      current: () => current,
      watch: (callback: (account: Account) => void) => (watchers.add(callback), () => void watchers.delete(callback)),
      signIn: async () => ({ ok: true as const }),
      cancel: () => {},
      checkService: async () => ({ ok: true as const }),
      progress: (callback: (progress: SignInProgress) => void) => (told.add(callback), () => void told.delete(callback)),
    },
    answer,
    send: (account: Account) => watchers.forEach((w) => w(account)),
    tell: (progress: SignInProgress) => told.forEach((t) => t(progress)),
    watchers: () => watchers.size,
  };
}

function fakeUpdates() {
  let deliver: ((ready: { version: string }) => void) | undefined;
  const calls: string[] = [];
  const events: UpdateEvents = {
    listenUpdate: (callback) => ((deliver = callback), () => void (deliver = undefined)),
    restartApp: async () => void calls.push("restart"),
  };
  return { events, calls, deliver: (version: string) => deliver?.({ version }), listening: () => deliver !== undefined };
}

async function mount() {
  const f = makeFixture({ leader: true });
  f.service.signedIn = false;
  f.service.profile = profileOf("ann");
  const account = fakeAccount();
  const updates = fakeUpdates();
  const { platform } = recordingPlatform();
  const closed = vi.fn();
  const view = render(
    <TestPage client={f.client} platform={platform}>
      <BuddyListRoot account={account.adapter} onClose={closed} updates={updates.events} />
    </TestPage>,
  );
  const run = (step: () => unknown) => act(async () => void (await step(), await settle()));
  return { f, account, updates, closed, view, run };
}

beforeEach(() => fakeMediaQueries());
afterEach(cleanup);

// The root draws the whole window, menubar included, which jsdom is slow to render on a loaded machine.
describe("the buddy-list root", () => {
  it("shows the starting screen until the account is known, then the screen for it", async () => {
    const r = await mount();
    const frame = () => screen.getByRole("dialog");
    expect(frame().getAttribute("aria-label")).toBe("vorn! Messenger");
    expect(frame().querySelector(".vm-body")!.children).toHaveLength(1);
    expect(frame().querySelector(".vm-body > [data-screen=starting]")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Sign in with vorn" })).toBeNull();
    // The gradients of the emoticon drawings, once, first in the page's layer.
    expect(document.querySelectorAll(".vm-layer > svg:first-child #vm-emo-crack-l")).toHaveLength(1);
    await r.run(() => r.account.answer({ signedIn: false, server: "https://vorn.example" }));
    expect(screen.getByRole("button", { name: "Sign in with vorn" })).toBeTruthy();
    await r.run(async () => {
      r.account.send({ signedIn: true, server: "https://vorn.example" });
      await r.f.client.start();
    });
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(frame().getAttribute("aria-label")).toBe("vorn! Messenger - ann");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(r.closed).toHaveBeenCalledOnce();
  });

  it("drops the account's answers once it is gone", async () => {
    const r = await mount();
    expect(r.account.watchers()).toBeGreaterThan(0);
    r.view.unmount();
    expect(r.account.watchers()).toBe(0);
    await act(async () => r.account.answer({ signedIn: true, server: "x" }));
  });

  it("offers the restart once an update is ready, and restarts after saving", async () => {
    const r = await mount();
    expect(screen.queryByRole("button", { name: "Restart" })).toBeNull();
    await r.run(() => r.updates.deliver("1.2.0"));
    expect(screen.getByText(/Vorn Messenger 1\.2\.0 is ready\./)).toBeTruthy();
    const persisted = vi.spyOn(r.f.client, "persistBeforeExit").mockRejectedValue(new Error("disk full"));
    await r.run(() => fireEvent.click(screen.getByRole("button", { name: "Restart" })));
    expect(persisted).toHaveBeenCalledOnce();
    expect(r.updates.calls).toEqual(["restart"]);
    r.view.unmount();
    expect(r.updates.listening()).toBe(false);
  });
});

describe("a sign-in the keyring did not keep", () => {
  it.each([
    ["noKeyring", /There is no keyring to keep it in\. Set up your desktop's keyring \(GNOME Keyring, or KWallet with its Secret Service\)/],
    ["locked", /Your keyring is locked\. Unlock it/],
    ["refused", /Your keyring refused to keep it\./],
  ])("says so in plain words (%s) on every screen of the run, until dismissed or signed out", async (trouble, words) => {
    const r = await mount();
    await r.run(() => r.account.answer({ signedIn: false, server: "https://vorn.example" }));
    // The note may come before the account turns signed in.
    await r.run(() => r.account.tell({ stage: "notRemembered", trouble, reason: "Couldn't access platform secure storage: x" }));
    expect(screen.queryByText(/sign in again next time/)).toBeNull();
    await r.run(async () => {
      r.account.send({ signedIn: true, server: "https://vorn.example" });
      await r.f.client.start();
    });
    const note = screen.getByText(/You'll have to sign in again next time:/).closest("[role=status]")!;
    expect(note.textContent).toMatch(/this sign-in is kept until Vorn Messenger quits\./);
    expect(note.textContent).toMatch(words);
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    await r.run(() => fireEvent.click(screen.getByRole("button", { name: "OK" })));
    expect(screen.queryByText(/sign in again next time/)).toBeNull();

    await r.run(() => r.account.tell({ stage: "notRemembered", trouble, reason: "again" }));
    expect(screen.getByText(/sign in again next time/)).toBeTruthy();
    await r.run(() => r.account.send({ signedIn: false, server: "https://vorn.example" }));
    await r.run(() => r.account.send({ signedIn: true, server: "https://vorn.example" }));
    expect(screen.queryByText(/sign in again next time/)).toBeNull();
  });
});

describe("the sign-in screen after a session ended", () => {
  afterEach(() => sessionStarted());

  it("says the session at the server ended and shows the lines not sent by peer, each peer's with a copy", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const r = await mount();
    await r.run(() => r.account.answer({ signedIn: true, server: "https://vorn.example" }));
    sessionEnded("https://vorn.example", [
      { id: "a", peer: "bob", kind: "text", text: "first to bob", at: 1 },
      { id: "b", peer: "cat", kind: "text", text: "to cat", at: 2 },
      { id: "c", peer: "Bob", kind: "buzz", text: "", at: 3 },
    ]);
    await r.run(() => r.account.send({ signedIn: false, server: "https://vorn.example" }));
    expect(screen.getByText("Your session at vorn.example ended.").getAttribute("role")).toBe("status");
    expect(screen.getByText("These messages were not sent. Copy them to send them again:")).toBeTruthy();
    const bob = screen.getByRole("list", { name: "Not sent to bob" });
    expect([...bob.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["first to bob", "BUZZ!!!"]);
    expect(screen.getByRole("list", { name: "Not sent to cat" }).textContent).toBe("to cat");
    fireEvent.click(screen.getAllByRole("button", { name: "Copy" })[0]!);
    await r.run(() => {});
    expect(writeText).toHaveBeenCalledWith("first to bob\nBUZZ!!!");
    expect(screen.getAllByRole("button", { name: /^Cop/ }).map((b) => [b.title, b.textContent])).toEqual([
      ["Copy the messages to bob", "Copied"],
      ["Copy the messages to cat", "Copy"],
    ]);
    // Signed in again, the screen is the messenger's and the lines are let go.
    sessionStarted();
    await r.run(() => r.account.send({ signedIn: true, server: "https://vorn.example" }));
    expect(screen.queryByText("first to bob")).toBeNull();
  });

  it("a start signed out says nothing of a session", async () => {
    const r = await mount();
    await r.run(() => r.account.answer({ signedIn: false, server: "https://vorn.example" }));
    expect(screen.getByRole("button", { name: "Sign in with vorn" })).toBeTruthy();
    expect(screen.queryByText(/ended/)).toBeNull();
  });
});

describe("the messenger's sign-in screen after a messenger sign-out", () => {
  afterEach(() => sessionStarted());

  it("a sign-out done at the service lists the lines it left unsent, the buddy list's and a window's, by peer with a copy; the next sign-in lets them go and sends none", async () => {
    const r = await mount();
    keepSignedOutLines(r.f.client);
    // A window of cat's hands over what it could not send as it closes with the sign-out.
    let post!: (message: unknown) => void;
    const bus = { post: () => {}, listen: (listener: (m: unknown, s: { label: string }) => void) => ((post = (m) => listener(m, { label: "chat-cat" })), () => {}) } as unknown as Bus;
    listenLeftBehind(bus, async () => {});
    r.f.service.signedIn = true;
    r.f.client.connect();
    await r.run(async () => {
      r.account.answer({ signedIn: true, server: "https://vorn.example" });
      await r.f.client.start();
    });
    r.f.transport.on("POST", "/messages", () => status(503, "Busy"));
    await r.run(() => {
      r.f.client.send("bob", "one to bob");
      r.f.client.send("bob", "two to bob");
    });
    await r.run(() => {
      r.f.event({ t: "signed-out" });
      post({ t: "unsent", peer: "cat", lines: [{ id: "w1", kind: "text", text: "from cat's window", at: r.f.clock.time + 1 }] });
    });
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(screen.getByText("You were signed out of Messenger.").getAttribute("role")).toBe("status");
    expect(screen.getByText("These messages were not sent. Copy them to send them again:")).toBeTruthy();
    expect([...screen.getByRole("list", { name: "Not sent to bob" }).querySelectorAll("li")].map((li) => li.textContent)).toEqual(["one to bob", "two to bob"]);
    expect(screen.getByRole("list", { name: "Not sent to cat" }).textContent).toBe("from cat's window");
    expect(screen.getAllByRole("button", { name: "Copy" })).toHaveLength(2);

    r.f.transport.on("POST", "/messages", (q) => ok({ message: r.f.service.store((q.body as { id: string }).id, "bob", { kind: "text", body: "x" }) }));
    const tries = r.f.transport.sent("POST", "/messages").length;
    await r.run(() => r.f.client.signIn());
    await r.run(() => r.f.clock.advance(60_000));
    expect(screen.queryByText("one to bob")).toBeNull();
    expect(screen.queryByText("You were signed out of Messenger.")).toBeNull();
    expect(r.f.transport.sent("POST", "/messages")).toHaveLength(tries);
  });
});
