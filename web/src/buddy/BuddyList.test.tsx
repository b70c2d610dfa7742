// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeMediaQueries, recordingPlatform, stubMenuLayout, TestPage } from "../app/testPage";
import { useToasts } from "../app/toasts";
import { useWindowManager } from "../app/windowManager";
import { WindowFrame } from "../app/WindowFrame";
import { contactOf, makeFixture, MemoryCache, messageOf, profileOf } from "../core/clientFixture";
import type { Presence } from "../core/presence";
import type { Contact } from "../core/records";
import { ok, status } from "../core/testkit";
import { BuddyList, notSavedBanner } from "./BuddyList";
import type { MessengerClient } from "../core/client";
import { ignoreContact, moveContact, moveToNewGroup, removeContact } from "./contactActions";

const minute = 60_000;
const online: Presence = { online: true, status: "available", text: "", busy: false, idleSince: null };

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function list(contacts: Contact[], prefs = {}) {
  const f = makeFixture({ leader: true });
  f.service.profile = profileOf("me", { prefs });
  f.service.contacts = contacts;
  f.client.connect();
  await f.client.start();
  const { platform, recorded } = recordingPlatform();
  render(
    <TestPage client={f.client} platform={platform}>
      <BuddyList />
    </TestPage>,
  );
  const rowNames = () => [...document.querySelectorAll(".vm-list .vm-row .vm-row-name")].map((n) => n.textContent);
  return { f, platform, recorded, rowNames, region: () => screen.getByRole("region", { name: "Messenger List" }) };
}

beforeEach(() => {
  stubMenuLayout();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  fakeMediaQueries();
  useWindowManager.getState().closeAll();
  useToasts.setState({ items: [] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the buddy list", () => {
  const contacts = [
    contactOf("amy", { displayName: "Amy", presence: online }),
    contactOf("bob", { displayName: "Bob", state: "pending_out" }),
    contactOf("cy", { displayName: "Cy", group: "Work" }),
    contactOf("dee", { displayName: "Dee", group: "Work", presence: online }),
    contactOf("dan", { displayName: "Dan", group: "", state: "pending_in" }),
  ];

  it("moves the selection with the arrow keys, skips collapsed groups, and opens the selected accepted contact on Enter", async () => {
    const l = await list(contacts, { collapsed: ["Friends"] });
    expect(l.rowNames()).toEqual(["Dan", "Dee", "Cy"]);
    fireEvent.keyDown(l.region(), { key: "ArrowUp" });
    expect(document.activeElement?.id).toBe("vm-row-dee");
    fireEvent.keyDown(l.region(), { key: "ArrowDown" });
    fireEvent.keyDown(l.region(), { key: "ArrowDown" });
    expect(document.activeElement?.id).toBe("vm-row-cy");
    fireEvent.keyDown(l.region(), { key: "Enter" });
    expect(l.recorded.calls).toEqual(["open cy"]);
  });

  it("draws a long list's rows near the screen only, keeps its height, and the arrow keys go past them", async () => {
    const many = Array.from({ length: 400 }, (_, i) => contactOf(`p${String(i).padStart(3, "0")}`, { displayName: `P ${String(i).padStart(3, "0")}` }));
    const l = await list(many);
    const drawn = document.querySelectorAll(".vm-list .vm-row").length;
    expect(drawn).toBeGreaterThan(20);
    expect(drawn).toBeLessThan(100);
    const gaps = [...document.querySelectorAll<HTMLElement>(".vm-list-gap")].reduce((sum, gap) => sum + parseFloat(gap.style.height), 0);
    expect(gaps + drawn * 24).toBe(400 * 24);
    for (let i = 0; i < 150; i++) fireEvent.keyDown(l.region(), { key: "ArrowDown" });
    expect(document.activeElement?.id).toBe("vm-row-p149");
    expect(document.activeElement?.getAttribute("data-selected")).toBe("true");
    for (let i = 0; i < 150; i++) fireEvent.keyDown(l.region(), { key: "ArrowUp" });
    expect(document.activeElement?.id).toBe("vm-row-p000");
  });

  it("draws a search's rows on screen first and those near the screen once they are shown, keeping the list's height", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame"] });
    const many = Array.from({ length: 400 }, (_, i) => contactOf(`p${String(i).padStart(3, "0")}`, { displayName: `P ${String(i).padStart(3, "0")}` }));
    await list(many);
    const drawn = () => [...document.querySelectorAll(".vm-list .vm-row")].map((row) => row.id.slice("vm-row-".length));
    const height = () => [...document.querySelectorAll<HTMLElement>(".vm-list-gap")].reduce((sum, gap) => sum + parseFloat(gap.style.height), 0) + drawn().length * 24;
    // The test page is the window's height high: so many rows of 24 px meet it, below the group's header.
    const onScreen = Math.ceil((window.innerHeight - 20) / 24);
    const near = drawn().length;
    expect(near).toBeGreaterThan(onScreen);
    for (const text of ["P 1", ""]) {
      fireEvent.change(screen.getByRole("searchbox", { name: "Find a contact" }), { target: { value: text } });
      const first = drawn();
      expect(first.length).toBeLessThanOrEqual(onScreen);
      expect(first[0]).toBe(text ? "p100" : "p000");
      await act(async () => vi.advanceTimersToNextFrame());
      await act(async () => vi.advanceTimersByTime(1));
      // The same rows and those after them, as many as before the search.
      expect(drawn().slice(0, first.length)).toEqual(first);
      expect(drawn()).toHaveLength(near);
      expect(height()).toBe((text ? 100 : 400) * 24);
    }
  });

  it("stores a collapsed group after the others, and forgets it when expanded again", async () => {
    const l = await list(contacts, { collapsed: ["Old"] });
    const header = screen.getByRole("button", { name: /^Friends/ });
    expect(header.getAttribute("aria-expanded")).toBe("true");
    expect(header.textContent).toBe("Friends (1/2)");
    fireEvent.click(header);
    expect(l.f.client.profile?.prefs.collapsed).toEqual(["Old", "Friends"]);
    expect(l.rowNames()).toEqual(["Dan", "Dee", "Cy"]);
    fireEvent.click(screen.getByRole("button", { name: /^Friends/ }));
    expect(l.f.client.profile?.prefs.collapsed).toEqual(["Old"]);
  });

  it("enables IM only for an accepted contact and Buzz only for an online one", async () => {
    await list(contacts);
    const tool = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
    expect([tool("IM").disabled, tool("Buzz").disabled]).toEqual([true, true]);
    fireEvent.focus(document.getElementById("vm-row-bob")!);
    expect([tool("IM").disabled, tool("Buzz").disabled]).toEqual([true, true]);
    fireEvent.focus(document.getElementById("vm-row-cy")!);
    expect([tool("IM").disabled, tool("Buzz").disabled]).toEqual([false, true]);
    fireEvent.focus(document.getElementById("vm-row-amy")!);
    expect([tool("IM").disabled, tool("Buzz").disabled]).toEqual([false, false]);
  });

  it.each([
    ["an accepted contact's row selects it and opens the conversation", "cy", ["open cy"]],
    ["a pending request's row selects it and opens nothing", "bob", []],
  ])("a click on %s", async (_name, handle, opened) => {
    const l = await list(contacts);
    fireEvent.click(document.getElementById("vm-row-amy")!);
    l.recorded.calls.length = 0;
    fireEvent.click(document.getElementById(`vm-row-${handle}`)!);
    const selected = [...document.querySelectorAll(".vm-list .vm-row[data-selected=true]")].map((row) => row.id);
    expect(selected).toEqual([`vm-row-${handle}`]);
    expect(l.recorded.calls).toEqual(opened);
  });

  it("shows a pending request's row with a Cancel that withdraws it at once", async () => {
    const l = await list(contacts);
    l.f.transport.on("DELETE", "/contacts/", () => ({ status: 204, data: null }));
    const row = document.getElementById("vm-row-bob")!;
    expect(row.querySelector(".vm-row-status")?.textContent).toBe(" - (Pending)");
    fireEvent.click(screen.getByRole("button", { name: "Cancel your request to Bob" }));
    await flush();
    expect(l.f.transport.sent("DELETE", "/contacts/")).toHaveLength(1);
    expect(l.rowNames()).not.toContain("Bob");
  });

  it("counts an idle contact's age up once a minute", async () => {
    const now = Date.now();
    await list([contactOf("fay", { displayName: "Fay", presence: { ...online, idleSince: now - 5 * minute } })]);
    const statusText = () => document.querySelector("#vm-row-fay .vm-row-status")?.textContent;
    expect(statusText()).toBe(" zZ 5m");
    await act(async () => void vi.advanceTimersByTime(minute));
    expect(statusText()).toBe(" zZ 6m");
    await act(async () => void vi.advanceTimersByTime(114 * minute));
    expect(statusText()).toBe(" zZ 2h");
  });

  it("flashes a contact who arrives while the list is open, not one online from the start", async () => {
    const l = await list([contactOf("amy", { presence: online }), contactOf("cy")]);
    expect(document.querySelectorAll(".vm-row-flash")).toHaveLength(0);
    await act(async () => l.f.event({ t: "presence", handle: "cy", presence: online, at: Date.now() }));
    expect(document.querySelectorAll("#vm-row-cy .vm-row-flash")).toHaveLength(1);
    expect(document.querySelectorAll("#vm-row-amy .vm-row-flash")).toHaveLength(0);
  });

  it("asks for the Add dialog from the empty list's hint", async () => {
    await list([]);
    fireEvent.click(within(screen.getByRole("region", { name: "Messenger List" })).getByRole("button", { name: "+ Add a Contact" }));
    expect(useWindowManager.getState().dialogs).toEqual([{ kind: "add" }]);
  });
});

describe("Escape in the search box", () => {
  it("empties a search that holds text and leaves the window open; in the empty box it closes the window as the frame does", async () => {
    const f = makeFixture({ leader: true });
    f.service.profile = profileOf("me");
    f.service.contacts = [contactOf("amy", { displayName: "Amy" }), contactOf("bob", { displayName: "Bob" })];
    f.client.connect();
    await f.client.start();
    const closed = vi.fn();
    render(
      <TestPage client={f.client} platform={recordingPlatform().platform}>
        <WindowFrame title="vorn! Messenger" onClose={closed}>
          <BuddyList />
        </WindowFrame>
      </TestPage>,
    );
    // The keyboard's own timers run, so that user-event can wait between its steps.
    vi.useRealTimers();
    const user = userEvent.setup({ delay: null });
    const search = screen.getByRole<HTMLInputElement>("searchbox", { name: "Find a contact" });
    const names = () => [...document.querySelectorAll(".vm-list .vm-row .vm-row-name")].map((n) => n.textContent);

    await user.type(search, "am");
    expect(names()).toEqual(["Amy"]);
    await user.keyboard("{Escape}");
    expect(closed).not.toHaveBeenCalled();
    expect(search.value).toBe("");
    expect(document.activeElement).toBe(search);
    expect(names()).toEqual(["Amy", "Bob"]);
    // What is typed next is a new search, not more of the old one.
    await user.keyboard("b");
    expect(search.value).toBe("b");
    expect(names()).toEqual(["Bob"]);

    await user.keyboard("{Backspace}{Escape}");
    expect(closed).toHaveBeenCalledTimes(1);
  });
});

describe("the row menu", () => {
  const menuOf = async (contact: Contact) => {
    await list([contact, contactOf("x", { group: "Work" }), contactOf("y", { group: "family" })]);
    fireEvent.contextMenu(document.getElementById(`vm-row-${contact.handle}`)!, { clientX: 20, clientY: 30 });
    await flush();
    return [...document.querySelectorAll(".vm-menu > .vm-menu-item, .vm-menu > .vm-sep")].map((item) =>
      item.classList.contains("vm-sep") ? "—" : `${item.textContent}${item.hasAttribute("data-disabled") ? " (off)" : ""}`,
    );
  };

  it.each<[string, Contact, string[]]>([
    ["an accepted contact online", contactOf("cy", { presence: online }), ["Send Instant Message", "BUZZ!!!", "—", "Move to group ▸", "Delete contact", "Ignore contact"]],
    ["an accepted contact offline", contactOf("cy"), ["Send Instant Message", "BUZZ!!! (off)", "—", "Move to group ▸", "Delete contact", "Ignore contact"]],
    ["a request of ours", contactOf("cy", { state: "pending_out" }), ["Move to group ▸", "Cancel request", "Ignore contact"]],
    ["a locked contact of a linked network", contactOf("cy", { locked: true, via: "Vyr Work" }), ["Send Instant Message", "BUZZ!!! (off)", "Ignore contact"]],
  ])("for %s", async (_name, contact, entries) => {
    expect(await menuOf(contact)).toEqual(entries);
  });

  it("names the network when ignoring a contact that comes with one", async () => {
    const asked: string[] = [];
    vi.spyOn(window, "confirm").mockImplementation((question) => (asked.push(String(question)), false));
    await menuOf(contactOf("cy", { displayName: "Cy", locked: true, via: "Vyr Work" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Ignore contact" }));
    expect(asked).toEqual(["Ignore Cy on Vyr Work? They'll see you as offline and can't message you."]);
  });

  // The engine's own confirm would stop the page process every window's page shares until answered.
  it.each([
    ["OK", true, 1],
    ["Cancel", false, 0],
  ])("asks Delete contact through the shell, the page going on, and removes the contact only for %s", async (_name, yes, removals) => {
    const l = await list([contactOf("cy", { displayName: "Cy" })]);
    let answer: (value: unknown) => void = () => {};
    const invoke = vi.fn((_cmd: string, _args?: Record<string, unknown>) => new Promise<unknown>((resolve) => (answer = resolve)));
    const confirm = vi.spyOn(window, "confirm");
    confirm.mockClear();
    window.__vorn = { label: "buddy-list", invoke, listen: () => () => {}, emit: async () => {} };
    try {
      fireEvent.contextMenu(document.getElementById("vm-row-cy")!, { clientX: 20, clientY: 30 });
      await flush();
      fireEvent.click(screen.getByRole("menuitem", { name: "Delete contact" }));
      await flush();
      expect(invoke.mock.calls.filter(([cmd]) => cmd.startsWith("plugin:dialog|"))).toEqual([["plugin:dialog|confirm", { message: "Remove Cy from your Messenger List?", okLabel: "Remove" }]]);
      expect(confirm).not.toHaveBeenCalled();
      expect(l.f.transport.sent("DELETE", "/contacts/")).toEqual([]);
      answer(yes);
      await flush();
      expect(l.f.transport.sent("DELETE", "/contacts/")).toHaveLength(removals);
    } finally {
      delete window.__vorn;
    }
  });
});

describe("the row menu's questions", () => {
  // A desktop dialog's yes names what it does; "OK" under "Remove Cy?" makes the user read the question again.
  it.each<[string, Contact, string, string, Record<string, unknown>]>([
    ["Delete contact", contactOf("cy", { displayName: "Cy" }), "Delete contact", "plugin:dialog|confirm", { message: "Remove Cy from your Messenger List?", okLabel: "Remove" }],
    ["Cancel request", contactOf("cy", { displayName: "Cy", state: "pending_out" }), "Cancel request", "plugin:dialog|confirm", { message: "Remove Cy from your Messenger List?", okLabel: "Remove" }],
    ["Ignore contact", contactOf("cy", { displayName: "Cy" }), "Ignore contact", "plugin:dialog|confirm", { message: "Ignore Cy? They'll see you as offline and can't message you.", okLabel: "Ignore" }],
    ["New group…", contactOf("cy", { displayName: "Cy" }), "New group…", "plugin:dialog|prompt", { message: "New group name", value: "", okLabel: "Create" }],
  ])("%s asks with a button named after what it does", async (_name, contact, item, command, args) => {
    await list([contact]);
    const invoke = vi.fn((_cmd: string, _args?: Record<string, unknown>) => new Promise<unknown>(() => {}));
    window.__vorn = { label: "buddy-list", invoke, listen: () => () => {}, emit: async () => {} };
    try {
      fireEvent.contextMenu(document.getElementById("vm-row-cy")!, { clientX: 20, clientY: 30 });
      await flush();
      if (item === "New group…") {
        fireEvent.click(screen.getByRole("menuitem", { name: "Move to group ▸" }));
        await flush();
      }
      fireEvent.click(screen.getByRole("menuitem", { name: item }));
      await flush();
      expect(invoke.mock.calls.filter(([cmd]) => cmd.startsWith("plugin:dialog|"))).toEqual([[command, args]]);
    } finally {
      delete window.__vorn;
    }
  });
});

describe("a BUZZ from the list", () => {
  const amy = contactOf("amy", { displayName: "Amy", presence: online });

  it.each<[string, () => Promise<void>]>([
    [
      "the footer's Buzz with the contact selected",
      async () => {
        fireEvent.focus(document.getElementById("vm-row-amy")!);
        fireEvent.click(screen.getByRole("button", { name: "Buzz" }));
      },
    ],
    [
      "the row menu's BUZZ!!!",
      async () => {
        fireEvent.contextMenu(document.getElementById("vm-row-amy")!, { clientX: 20, clientY: 30 });
        await flush();
        fireEvent.click(screen.getByRole("menuitem", { name: "BUZZ!!!" }));
      },
    ],
  ])("from %s opens the focused conversation, then sends one BUZZ to the contact", async (_name, buzzFromList) => {
    const l = await list([amy, contactOf("cy", { presence: online })]);
    const open = vi.spyOn(l.platform.chats, "open");
    const buzz = vi.spyOn(l.f.client, "buzz");
    await buzzFromList();
    await act(() => l.f.clock.advance(0));
    expect(open.mock.calls.map(([peer, options]) => [peer, options?.focus !== false])).toEqual([["amy", true]]);
    expect(buzz.mock.calls).toEqual([["amy"]]);
    expect(open.mock.invocationCallOrder[0]).toBeLessThan(buzz.mock.invocationCallOrder[0]!);
    const sent = l.f.transport.sent("POST", "/messages").map((r) => r.body as { to: string; content: { kind: string } });
    expect(sent.map(({ to, content }) => [to, content.kind])).toEqual([["amy", "buzz"]]);
  });
});

describe("the unread counts of the rows", () => {
  it("follow the conversations' counts, and a typing mark or another line of a conversation leaves the list as it is", async () => {
    const l = await list([contactOf("ann", { displayName: "Ann", presence: online }), contactOf("cy", { displayName: "Cy", presence: online })]);
    const unread = () => [...document.querySelectorAll(".vm-row")].map((row) => [row.querySelector(".vm-row-name")?.textContent, row.querySelector(".vm-row-unread")?.textContent ?? null]);
    act(() => l.f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") }));
    await flush();
    expect(unread()).toEqual([["Ann", "1"], ["Cy", null]]);
    // Nothing the list shows changes: no element or attribute of it is written again.
    const changes: MutationRecord[] = [];
    const watcher = new MutationObserver((records) => changes.push(...records));
    watcher.observe(document.querySelector(".vm-buddy")!, { subtree: true, childList: true, attributes: true, characterData: true });
    act(() => l.f.event({ t: "typing", handle: "ann", typing: true }));
    act(() => l.f.event({ t: "typing", handle: "ann", typing: false }));
    await flush();
    watcher.disconnect();
    expect(changes.map((change) => `${change.type} ${change.attributeName ?? ""}`)).toEqual([]);
    act(() => l.f.event({ t: "message", peer: "ann", message: messageOf("m2", 2, "ann") }));
    await flush();
    expect(unread()).toEqual([["Ann", "2"], ["Cy", null]]);
    act(() => l.f.client.markRead("ann"));
    await flush();
    expect(unread()).toEqual([["Ann", null], ["Cy", null]]);
  });
});

describe("the row menu's operations", () => {
  it.each<[string, string, (client: MessengerClient) => void]>([
    ["a move", "PATCH", (client) => moveContact(client, "cy", "Work")],
    ["a move to a new group", "PATCH", (client) => void moveToNewGroup(client, "cy", () => "Old friends")],
    ["a removal", "DELETE", (client) => removeContact(client, "cy")],
    ["ignoring", "POST", (client) => ignoreContact(client, "cy")],
  ])("%s the service refuses shows the service's message and changes nothing", async (_name, method, run) => {
    const l = await list([contactOf("cy", { displayName: "Cy" })]);
    l.f.transport.on(method, method === "POST" ? "/ignore" : "/contacts/", () => status(403, "That contact is kept on your list"));
    run(l.f.client);
    await flush();
    expect(useToasts.getState().items.map((t) => t.body)).toEqual(["That contact is kept on your list"]);
    expect(l.rowNames()).toEqual(["Cy"]);
  });

  it("refuses a new group name over 32 characters in the prompt, keeping what was typed", async () => {
    const l = await list([contactOf("cy")]);
    l.f.transport.on("PATCH", "/contacts/", () => ok({ contact: contactOf("cy", { group: "x".repeat(32) }) }));
    const asked: [string, string][] = [];
    const answers = ["  " + "x".repeat(33) + " ", " " + "x".repeat(32)];
    void moveToNewGroup(l.f.client, "cy", (question, typed) => (asked.push([question, typed]), answers.shift() ?? null));
    await flush();
    expect(asked).toEqual([
      ["New group name", ""],
      ["New group name (at most 32 characters)", "x".repeat(33)],
    ]);
    expect(l.f.transport.sent("PATCH", "/contacts/").map((r) => r.body)).toEqual([{ group: "x".repeat(32) }]);
  });

  it("does nothing for a cancelled or blank prompt", async () => {
    const l = await list([contactOf("cy")]);
    void moveToNewGroup(l.f.client, "cy", () => null);
    void moveToNewGroup(l.f.client, "cy", () => "   ");
    await flush();
    expect(l.f.transport.sent("PATCH", "/contacts/")).toEqual([]);
  });
});

describe("unsent lines the list could not save", () => {
  it("shows a status line while the document cannot be written, and takes it away once a write works", async () => {
    let full = true;
    const cache = new (class extends MemoryCache {
      override async write(document: Parameters<MemoryCache["write"]>[0]) {
        if (full) throw new Error("No space left on device");
        await super.write(document);
      }
    })();
    const f = makeFixture({ leader: true, cache });
    f.client.connect();
    await f.client.start();
    render(
      <TestPage client={f.client} platform={recordingPlatform().platform}>
        <BuddyList />
      </TestPage>,
    );
    expect(screen.queryByText(notSavedBanner)).toBeNull();
    f.transport.on("POST", "/messages", () => new Promise(() => {}));
    act(() => void f.client.send("ann", "queued"));
    await act(() => f.clock.advance(0));
    expect(screen.getByRole("status").textContent).toBe(notSavedBanner);
    full = false;
    await act(() => f.clock.advance(2000));
    expect(screen.queryByText(notSavedBanner)).toBeNull();
    expect(cache.writes.at(-1)!.outbox.map((e) => e.line.body)).toEqual(["queued"]);
  });
});
