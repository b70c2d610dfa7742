// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeMediaQueries, recordingPlatform, TestPage } from "../app/testPage";
import { useWindowManager } from "../app/windowManager";
import { contactOf, makeFixture } from "../core/clientFixture";
import { AddDialog } from "./AddDialog";
import { AvatarChooser } from "./AvatarChooser";
import { DialogPage } from "./DialogPage";
import { RequestDialog } from "./RequestDialog";
import { signedIn } from "./testing";

describe("the Add dialog", () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(cleanup);

  async function add(answer: (body: unknown) => { status: number; data: unknown } = () => ({ status: 200, data: { contact: contactOf("zoe", { state: "pending_out" }) } })) {
    const f = await signedIn();
    f.service.contacts = [contactOf("ann", { group: "Work" }), contactOf("bob", { group: "Family" })];
    await f.client.resync();
    f.transport.on("POST", "/contacts", (r) => answer(r.body));
    const onClose = vi.fn();
    f.show(<AddDialog index={0} onClose={onClose} />);
    const fill = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
    const send = async () => {
      fireEvent.click(screen.getByRole("button", { name: "Send Request" }));
      await act(() => f.clock.advance(0));
    };
    return { ...f, fill, send, onClose, sent: () => f.transport.sent("POST", "/contacts").map((r) => r.body) };
  }

  it.each([
    ["an empty handle", "", true],
    ["a blank handle", "   ", true],
    ["a handle", " zoe ", false],
  ])("with %s Send Request is disabled: %s", async (_, handle, disabled) => {
    const a = await add();
    a.fill("Their Vorn ID:", handle);
    expect(screen.getByRole("button", { name: "Send Request" })).toHaveProperty("disabled", disabled);
  });

  it.each([
    ["trimmed, with the group and introduction", " zoe ", " Work ", " hi there ", { handle: "zoe", group: "Work", message: "hi there" }],
    ["an empty group as Friends and no introduction", "zoe", "  ", "  ", { handle: "zoe", group: "Friends", message: "" }],
  ])("sends %s and shows the sent view", async (_, handle, group, intro, body) => {
    const a = await add();
    a.fill("Their Vorn ID:", handle);
    a.fill("Add to group:", group);
    a.fill("Introduce yourself (optional):", intro);
    await a.send();
    expect(a.sent()).toEqual([body]);
    expect(screen.getByText(/A request was sent to/)).toHaveTextContent("A request was sent to zoe. They'll show as (Pending) on your list until they answer.");
    fireEvent.click(screen.getByRole("button", { name: "Add another" }));
    expect(screen.getByLabelText("Their Vorn ID:")).toHaveValue("");
    expect(screen.getByLabelText("Add to group:")).toHaveValue(group);
  });

  it("an alias form shows why and sends nothing", async () => {
    const a = await add();
    a.fill("Their Vorn ID:", "kim@support");
    await a.send();
    expect(screen.getByRole("alert")).toHaveTextContent("kim@support is someone writing to support, not a Vorn ID. They stay on your list while they write to it.");
    expect(a.sent()).toEqual([]);
  });

  it("a refusal shows the service's message and keeps the form", async () => {
    const a = await add(() => ({ status: 404, data: { error: { message: "No such Vorn ID" } } }));
    a.fill("Their Vorn ID:", "nobody");
    await a.send();
    expect(screen.getByRole("alert")).toHaveTextContent("No such Vorn ID");
    expect(screen.getByLabelText("Their Vorn ID:")).toHaveValue("nobody");
  });

  it("offers Friends first and the other groups in order", async () => {
    await add();
    fireEvent.click(screen.getByLabelText("Add to group:"));
    const options = within(screen.getByRole("listbox", { name: "Groups" })).getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["Friends", "Family", "Work"]);
  });

  describe("its group suggestions", () => {
    // The keyboard's and the pointer's way through the form as a user takes it, with the list open.
    async function typedGroup(text: string) {
      const a = await add();
      const user = userEvent.setup();
      await user.type(screen.getByLabelText("Their Vorn ID:"), "zoe");
      const group = screen.getByLabelText("Add to group:");
      await user.clear(group);
      await user.type(group, text);
      return { ...a, user, group, list: () => screen.queryByRole("listbox", { name: "Groups" }) };
    }

    it("are the groups holding the typed text, in the page's own list and font", async () => {
      const a = await typedGroup("w");
      expect(a.list()).toHaveClass("vm-root", "vm-menu");
      expect(within(a.list()!).getAllByRole("option").map((o) => o.textContent)).toEqual(["Work"]);
      expect(a.group).toHaveAttribute("aria-expanded", "true");
    });

    it("let Tab move on to the introduction, which the typing then goes into, and close", async () => {
      const a = await typedGroup("Fa");
      expect(a.list()).not.toBeNull();
      await a.user.tab();
      expect(screen.getByLabelText("Introduce yourself (optional):")).toHaveFocus();
      expect(a.list()).toBeNull();
      await a.user.keyboard("hi there");
      expect(screen.getByLabelText("Introduce yourself (optional):")).toHaveValue("hi there");
      expect(a.group).toHaveValue("Fa");
    });

    it("let the first click on Send Request send", async () => {
      const a = await typedGroup("Fa");
      expect(a.list()).not.toBeNull();
      await a.user.click(screen.getByRole("button", { name: "Send Request" }));
      await act(() => a.clock.advance(0));
      expect(a.sent()).toEqual([{ handle: "zoe", group: "Fa", message: "" }]);
    });

    it("give their group to a click or to the arrows and Enter, without sending", async () => {
      const a = await typedGroup("o");
      await a.user.click(within(a.list()!).getByRole("option", { name: "Work" }));
      expect(a.group).toHaveValue("Work");
      expect(a.group).toHaveFocus();
      expect(a.list()).toBeNull();
      // The first Arrow Down opens the whole list, the next ones go through it.
      await a.user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{Enter}");
      expect(a.group).toHaveValue("Family");
      expect(a.list()).toBeNull();
      expect(a.sent()).toEqual([]);
    });

    it("leave Enter after typing to the form, which sends the typed group", async () => {
      const a = await typedGroup("Fa");
      expect(a.list()).not.toBeNull();
      await a.user.keyboard("{Enter}");
      await act(() => a.clock.advance(0));
      expect(a.sent()).toEqual([{ handle: "zoe", group: "Fa", message: "" }]);
    });

    it("close on Escape and leave the dialog open; Escape then closes the dialog", async () => {
      const a = await typedGroup("F");
      await a.user.keyboard("{Escape}");
      expect(a.list()).toBeNull();
      expect(a.onClose).not.toHaveBeenCalled();
      await a.user.keyboard("{Escape}");
      expect(a.onClose).toHaveBeenCalledTimes(1);
    });
  });
});

describe("the contact-request dialog", () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(cleanup);

  /** Shows Zoe's request over the fixture's client, not started; answers its close. */
  function showRequest(f: ReturnType<typeof makeFixture>) {
    const onClose = vi.fn();
    const { platform } = recordingPlatform();
    render(
      <TestPage client={f.client} platform={platform}>
        <RequestDialog index={0} onClose={onClose} handle="Zoe" />
      </TestPage>,
    );
    return onClose;
  }

  it("waits for the service's snapshot before deciding a request is gone", async () => {
    const f = makeFixture();
    const onClose = showRequest(f);
    expect(onClose).not.toHaveBeenCalled();
    f.service.contacts = [contactOf("zoe", { state: "pending_in", requestMessage: "it's me" })];
    f.client.connect();
    await act(() => f.client.signIn());
    expect(screen.getByText("“it's me”")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
    f.service.contacts = [];
    await act(() => f.client.resync());
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["signed out of the messenger", false, "signed-out"],
    ["without a Vorn ID yet", true, "unclaimed"],
  ])("closes once the service says the user is %s, as there is no request to answer", async (_, unclaimed, conn) => {
    const f = makeFixture();
    f.service.signedIn = false;
    if (unclaimed) Object.assign(f.service, { profile: null });
    const onClose = showRequest(f);
    f.client.connect();
    await act(() => f.client.start());
    expect(f.client.getSnapshot().conn).toBe(conn);
    expect(onClose).toHaveBeenCalled();
  });

  it("asks for the accepted contact's conversation before it closes, though the answer already ends the request", async () => {
    const f = await signedIn();
    f.service.contacts = [contactOf("zoe", { state: "pending_in" })];
    await f.client.resync();
    f.transport.on("POST", "/contacts/respond", () => ({ status: 200, data: { contact: contactOf("zoe", { state: "accepted" }) } }));
    const seenAtClose: string[][] = [];
    const onClose = vi.fn(() => void seenAtClose.push([...f.recorded.calls]));
    f.show(<RequestDialog index={0} onClose={onClose} handle="Zoe" />);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await act(() => f.clock.advance(0));
    expect(seenAtClose[0]).toEqual(["open Zoe"]);
  });

  it.each([
    ["accept", "Accept and add them to", { handle: "Zoe", accept: true, group: "Friends", ignore: false }, ["open Zoe"]],
    ["deny with a message", "Deny", { handle: "Zoe", accept: false, message: "sorry", ignore: false }, []],
    ["ignore", "Ignore them (they won't be told)", { handle: "Zoe", accept: false, ignore: true }, []],
  ])("%s answers and closes", async (_, choice, body, calls) => {
    const f = await signedIn();
    f.service.contacts = [contactOf("zoe", { state: "pending_in" })];
    await f.client.resync();
    f.transport.on("POST", "/contacts/respond", () => ({ status: 200, data: { contact: null } }));
    const onClose = vi.fn();
    f.show(<RequestDialog index={0} onClose={onClose} handle="Zoe" />);
    fireEvent.click(screen.getByRole("radio", { name: new RegExp(`^${choice.replace(/[()]/g, "\\$&")}`) }));
    const message = screen.queryByPlaceholderText("Optional message (they'll see it)");
    if (message) fireEvent.change(message, { target: { value: "  sorry " } });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await act(() => f.clock.advance(0));
    expect(f.transport.sent("POST", "/contacts/respond").map((r) => r.body)).toEqual([body]);
    expect(f.recorded.calls).toEqual(calls);
    expect(onClose).toHaveBeenCalled();
  });
});

describe("the dialog page", () => {
  beforeEach(() => {
    fakeMediaQueries();
    useWindowManager.setState({ dialogs: [] });
  });
  afterEach(cleanup);

  function page(dialog: Parameters<typeof DialogPage>[0]["dialog"]) {
    const close = vi.fn();
    const { platform } = recordingPlatform();
    render(
      <TestPage client={makeFixture().client} platform={platform}>
        <DialogPage dialog={dialog} close={close} />
      </TestPage>,
    );
    return close;
  }

  it("closes the window when its address names no dialog it knows", () => {
    expect(page(null)).toHaveBeenCalled();
  });

  it("shows its dialog and closes the window once the dialog has ended", async () => {
    const close = page({ kind: "about" });
    const about = screen.getByRole("dialog", { name: "About vorn! Messenger" });
    expect(about).toHaveTextContent("vorn! Messenger v0.95.0");
    // The whole logo (bubble, wordmark and coin), its coin idle, and the emoticon gradients once in the page's layer.
    expect(about.querySelector(".vm-logo .vm-logo-bubble")).toHaveTextContent("vorn");
    expect(about.querySelector(".vm-logo .vm-coin-stage")).toHaveAttribute("data-phase", "idle");
    expect(document.querySelectorAll(".vm-layer > svg #vm-emo-crack-l")).toHaveLength(1);
    expect(close).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(close).toHaveBeenCalled();
  });

  it("draws the denied notice with the message", () => {
    page({ kind: "denied", handle: "zoe", message: "no thanks" });
    expect(screen.getByRole("dialog", { name: "Contact request" })).toHaveTextContent(
      "zoe has denied your request to add them to your Messenger List.Their message: “no thanks”",
    );
  });
});

describe("the display image chooser", { timeout: 20000 }, () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(cleanup);

  const selected = () => screen.getByRole("tab", { selected: true }).textContent;

  it("opens on My picture once a profile with an uploaded picture arrives, and keeps a tab the user chose", async () => {
    const f = makeFixture();
    f.service.profile = { ...f.service.profile, avatar: "/api/messenger/avatars/0190a5f4-1e2b-7c3d-8e4f-a1b2c3d4e5f6" };
    const { platform } = recordingPlatform({});
    render(
      <TestPage client={f.client} platform={platform}>
        <AvatarChooser onDone={() => {}} />
      </TestPage>,
    );
    expect(selected()).toBe("Avatars");
    f.client.connect();
    await act(() => f.client.signIn());
    expect(selected()).toBe("My picture");

    fireEvent.click(screen.getByRole("tab", { name: "Avatars" }));
    f.service.profile = { ...f.service.profile, avatar: "/api/messenger/avatars/0190a5f4-1e2b-7c3d-8e4f-a1b2c3d4e5f7" };
    await act(() => f.client.resync());
    expect(selected()).toBe("Avatars");
  });

  it.each([
    { what: "a preset", avatar: "preset:sunny", tab: "Avatars" },
    { what: "no image", avatar: null, tab: "Avatars" },
    { what: "an uploaded picture", avatar: "/api/messenger/avatars/0190a5f4-1e2b-7c3d-8e4f-a1b2c3d4e5f6", tab: "My picture" },
  ])("with $what it opens on $tab", async ({ avatar, tab }) => {
    const f = await signedIn({ avatar });
    f.show(<AvatarChooser onDone={() => {}} />);
    expect(selected()).toBe(tab);
  });
});
