// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { recordingPlatform, TestPage } from "../app/testPage";
import { contactOf, makeFixture } from "../core/clientFixture";
import { offlinePresence } from "../core/presence";
import type { Gif } from "../core/records";
import { mediaUrl } from "../core/adapters";
import type { TransportResponse } from "../core/api";
import { fakeXhr, type XhrEnding } from "../core/fakeXhr";
import { ok, status, unreachable, type Deferred } from "../core/testkit";
import { GifPicker } from "./gifPicker";
import type { PreparedPicture } from "./preparePicture";
import { ConversationView } from "./view";
import { stubViewDom } from "./viewTestDom";

beforeAll(() => {
  Object.assign(URL, { createObjectURL: () => "blob:test/gif", revokeObjectURL: () => {} });
  stubViewDom();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const gif = (id: string): Gif => ({ id, title: `${id} title`, width: 160, height: 120 });
const page = (ids: string[], next: number | null = null) => ok({ gifs: ids.map(gif), next });

/** Lets the transport's answers and the renders they cause run. */
const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => setImmediate(resolve));
  });

/** What the page's reads of the media scheme find: each URL's bytes (a small GIF by default), or how the read ends. */
function stubMedia(answer: (url: string) => { bytes?: Uint8Array; ending?: XhrEnding } | Promise<{ bytes?: Uint8Array; ending?: XhrEnding }>) {
  const { Xhr, opened } = fakeXhr(async (url) => {
    const { bytes, ending } = await answer(url);
    return ending ? { ending } : { status: 200, response: (bytes ?? new Uint8Array(8)).buffer as ArrayBuffer };
  });
  vi.stubGlobal("XMLHttpRequest", Xhr);
  vi.stubGlobal("createImageBitmap", async () => ({ width: 160, height: 120, close() {} }));
  return opened;
}

/** The picker on a signed-in client; `answer` sets up the service's search answers before it opens. */
async function picker(answer: (f: ReturnType<typeof makeFixture>) => void = () => {}) {
  const f = makeFixture();
  answer(f);
  f.client.connect();
  await f.client.signIn();
  const picked: PreparedPicture[] = [];
  const { platform } = recordingPlatform({ mediaUrl });
  render(
    <TestPage client={f.client} platform={platform}>
      <GifPicker onPick={(picture) => picked.push(picture)} />
    </TestPage>,
  );
  const field = screen.getByRole("textbox", { name: "Search GIFs" });
  const grid = screen.getByRole("listbox", { name: "GIFs" });
  const searches = () => f.transport.sent("GET", "/gifs").map((r) => r.path);
  const shown = () => within(grid).queryAllByRole("option").map((o) => o.getAttribute("title"));
  const footer = () => screen.getByRole("status");
  return { f, field, grid, searches, shown, footer, picked };
}

describe("the GIF picker's search", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });

  it("asks for trending at once, and searches a typed query once, cleaned, 300 ms after the last key", async () => {
    const { f, field, searches } = await picker((f) => {
      f.transport.on("GET", "/gifs", () => page(["a"]));
    });
    expect(searches()).toEqual(["/gifs?q="]);
    expect(screen.getByText("Trending")).toBeInTheDocument();
    for (const typed of ["  H", "  Happy ", "  Happy   Cats "]) {
      fireEvent.change(field, { target: { value: typed } });
      act(() => vi.advanceTimersByTime(200));
    }
    expect(screen.getByText("Results")).toBeInTheDocument();
    expect(searches()).toEqual(["/gifs?q="]);
    act(() => vi.advanceTimersByTime(99));
    expect(searches()).toEqual(["/gifs?q="]);
    act(() => vi.advanceTimersByTime(1));
    expect(searches()).toEqual(["/gifs?q=", "/gifs?q=happy%20cats"]);
    // A change that cleans to the same query is no new search.
    fireEvent.change(field, { target: { value: "happy cats" } });
    act(() => vi.advanceTimersByTime(1000));
    expect(searches()).toHaveLength(2);
    // Clearing the field shows the trending GIFs again, at once.
    fireEvent.change(field, { target: { value: "" } });
    expect(screen.getByText("Trending")).toBeInTheDocument();
    expect(searches()).toEqual(["/gifs?q=", "/gifs?q=happy%20cats", "/gifs?q="]);
  });

  it("shows only the last query's results when an older answer arrives later", async () => {
    const { f, field, shown } = await picker((f) => {
      f.transport.on("GET", "/gifs?q=", () => page(["trend"]));
    });
    await flush();
    const cats = f.transport.once("GET", "/gifs");
    fireEvent.change(field, { target: { value: "cats" } });
    act(() => vi.advanceTimersByTime(300));
    const dogs = f.transport.once("GET", "/gifs");
    fireEvent.change(field, { target: { value: "dogs" } });
    act(() => vi.advanceTimersByTime(300));
    dogs.resolve(page(["dog-1", "dog-2"]));
    await flush();
    expect(shown()).toEqual(["dog-1 title", "dog-2 title"]);
    cats.resolve(page(["cat-1"]));
    await flush();
    expect(shown()).toEqual(["dog-1 title", "dog-2 title"]);
    // An older failure is dropped as well.
    const late = f.transport.once("GET", "/gifs");
    fireEvent.change(field, { target: { value: "owls" } });
    act(() => vi.advanceTimersByTime(300));
    f.transport.on("GET", "/gifs?q=bats", () => page(["bat"]));
    fireEvent.change(field, { target: { value: "bats" } });
    act(() => vi.advanceTimersByTime(300));
    await flush();
    late.resolve(status(503, "GIF search isn't available."));
    await flush();
    expect(shown()).toEqual(["bat title"]);
    expect(screen.queryByText("GIF search isn't available.")).toBeNull();
  });

  it("loads the next page once when scrolled near the end, listing a repeated id once", async () => {
    let second!: Deferred<TransportResponse>;
    const { grid, searches, shown } = await picker((f) => {
      f.transport.on("GET", "/gifs?q=", () => page(["a", "b"], 2));
      second = f.transport.once("GET", "/gifs?q=&offset=2");
    });
    await flush();
    expect(shown()).toEqual(["a title", "b title"]);
    const scrollTo = (top: number) => {
      Object.defineProperties(grid, {
        scrollHeight: { value: 1000, configurable: true },
        clientHeight: { value: 300, configurable: true },
        scrollTop: { value: top, configurable: true },
      });
      fireEvent.scroll(grid);
    };
    scrollTo(100);
    expect(searches()).toEqual(["/gifs?q="]);
    scrollTo(540);
    scrollTo(700);
    expect(searches()).toEqual(["/gifs?q=", "/gifs?q=&offset=2"]);
    expect(grid).toHaveAttribute("aria-busy", "true");
    second.resolve(page(["b", "c"], null));
    await flush();
    expect(shown()).toEqual(["a title", "b title", "c title"]);
    // The last page had no next one: nothing more is asked.
    scrollTo(700);
    expect(searches()).toHaveLength(2);
  });

  it.each([
    ["the service's refusal", () => status(503, "GIF search isn't available."), "GIF search isn't available."],
    ["no answer", unreachable, "Can't reach vorn"],
  ])("shows %s in the error colour until the next load", async (_name, answer, text) => {
    const { f, field, footer } = await picker((f) => {
      // The latest handler wins: the query's own goes last.
      f.transport.on("GET", "/gifs?q=", () => page(["a"]));
      f.transport.on("GET", "/gifs?q=x", answer);
    });
    await flush();
    fireEvent.change(field, { target: { value: "x" } });
    act(() => vi.advanceTimersByTime(300));
    await flush();
    expect(footer()).toHaveTextContent(text);
    expect(footer()).toHaveClass("vm-error");
    fireEvent.change(field, { target: { value: "" } });
    await flush();
    expect(footer().textContent).toBe("");
  });

  it("says what it is doing: loading, and an empty result for the query", async () => {
    let first!: Deferred<TransportResponse>;
    const { f, field, footer } = await picker((f) => {
      first = f.transport.once("GET", "/gifs");
    });
    expect(footer()).toHaveTextContent("Loading…");
    first.resolve(page(["a"]));
    await flush();
    expect(footer().textContent).toBe("");
    expect(screen.getByText("Powered by GIPHY")).toBeInTheDocument();
    f.transport.on("GET", "/gifs", () => page([]));
    fireEvent.change(field, { target: { value: "Zebra  Tango" } });
    act(() => vi.advanceTimersByTime(300));
    await flush();
    expect(footer()).toHaveTextContent("No GIFs for “zebra tango”");
    expect(footer()).not.toHaveClass("vm-error");
  });
});

describe("picking a GIF", () => {
  it("on Enter takes the first GIF, but only once the results are the typed query's", async () => {
    const opened = stubMedia(() => ({}));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { f, field, picked } = await picker((f) => {
      f.transport.on("GET", "/gifs?q=", () => page(["trend"]));
      f.transport.on("GET", "/gifs?q=cat", () => page(["cat-1", "cat-2"]));
    });
    await flush();
    fireEvent.change(field, { target: { value: "cat" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(opened).toEqual([]);
    act(() => vi.advanceTimersByTime(300));
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(opened).toEqual([]);
    await flush();
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(opened).toEqual([mediaUrl("/api/messenger/gifs/cat-1?size=full")]);
    expect(picked).toMatchObject([{ width: 160, height: 120, animated: true }]);
  });

  it("fetches one GIF at a time, marking it and disabling the others", async () => {
    let release!: () => void;
    const opened = stubMedia(() => new Promise((resolve) => (release = () => resolve({}))));
    const { f, grid, footer, picked } = await picker((f) => {
      f.transport.on("GET", "/gifs", () => page(["a", "b"]));
    });
    await flush();
    const [a, b] = within(grid).getAllByRole("option");
    expect(within(a!).getByRole("img")).toHaveAttribute("src", mediaUrl("/api/messenger/gifs/a"));
    expect(within(a!).getByRole("img")).toHaveAttribute("loading", "lazy");
    fireEvent.click(a!);
    await flush();
    expect(a).toHaveAttribute("aria-selected", "true");
    expect(b).toBeDisabled();
    expect(grid).toHaveAttribute("aria-busy", "true");
    expect(footer()).toHaveTextContent("Getting the GIF ready…");
    fireEvent.click(a!);
    await flush();
    expect(opened).toHaveLength(1);
    release();
    await flush();
    expect(picked).toHaveLength(1);
    expect(b).toBeEnabled();
    expect(a).toHaveAttribute("aria-selected", "false");
  });

  it("sends nothing when the picker is closed while its GIF is fetched, and lets the picture go", async () => {
    let release!: () => void;
    stubMedia(() => new Promise((resolve) => (release = () => resolve({}))));
    const revoked: string[] = [];
    vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
    const { grid, picked } = await picker((f) => {
      f.transport.on("GET", "/gifs", () => page(["a"]));
    });
    await flush();
    fireEvent.click(within(grid).getByRole("option"));
    await flush();
    cleanup();
    release();
    await flush();
    expect(picked).toEqual([]);
    expect(revoked).toEqual(["blob:test/gif"]);
  });

  it.each([
    ["a GIF over 5 MB", { bytes: new Uint8Array(6 * 1024 * 1024) }, "GIFs can be up to 5 MB."],
    ["a GIF the media scheme refused", { ending: "error" as const }, "That GIF didn't load. Try another."],
    ["no answer from the service", { ending: "abort" as const }, "Can't reach vorn."],
  ])("refuses %s with its text and sends nothing", async (_name, answer, text) => {
    stubMedia(() => answer);
    const { f, grid, footer, picked } = await picker((f) => {
      f.transport.on("GET", "/gifs", () => page(["a"]));
    });
    await flush();
    fireEvent.click(within(grid).getByRole("option"));
    await flush();
    expect(footer()).toHaveTextContent(text);
    expect(footer()).toHaveClass("vm-error");
    expect(picked).toEqual([]);
  });
});

describe("the composer's GIF button", () => {
  async function conversation(gifs: boolean, state: "accepted" | "pending_out" = "accepted") {
    const f = makeFixture();
    const snapshot = f.service.snapshot.bind(f.service);
    f.service.snapshot = () => ({ ...snapshot(), gifs });
    f.service.contacts = [contactOf("ann", { displayName: "Ann", state, presence: { ...offlinePresence, online: true } })];
    f.transport.on("GET", "/gifs", () => page(["happy-cat"]));
    f.client.connect();
    await f.client.signIn();
    render(
      <TestPage client={f.client} platform={recordingPlatform().platform}>
        <ConversationView peer="ann" active={true} />
      </TestPage>,
    );
    return f;
  }

  it("is offered only when the service allows GIF search", async () => {
    await conversation(false);
    expect(screen.queryByRole("button", { name: "Send a GIF" })).toBeNull();
  });

  it("opens the picker with its field focused and sends the picked GIF at once, without a caption", async () => {
    stubMedia(() => ({}));
    const f = await conversation(true);
    const sendPicture = vi.spyOn(f.client, "sendPicture");
    const field = screen.getByRole("textbox", { name: "Message to Ann" });
    fireEvent.change(field, { target: { value: "draft" } });
    fireEvent.click(screen.getByRole("button", { name: "Send a GIF" }));
    const search = await screen.findByRole("textbox", { name: "Search GIFs" });
    expect(search).toHaveFocus();
    fireEvent.click(await screen.findByRole("option", { name: "happy-cat title" }));
    await flush();
    expect(sendPicture).toHaveBeenCalledWith("ann", expect.objectContaining({ animated: true, width: 160, height: 120 }));
    expect(sendPicture.mock.calls[0]).toHaveLength(2);
    expect(screen.queryByRole("listbox", { name: "GIFs" })).toBeNull();
    expect(field).toHaveValue("draft");
    const [upload] = f.transport.sent("UPLOAD", "/pictures/");
    expect((upload!.body as Blob).type).toBe("image/gif");
    const [message] = f.transport.sent("POST", "/messages");
    expect((message!.body as { content: unknown }).content).toEqual({ kind: "image", pictureId: upload!.path.slice("/pictures/".length) });
  });

  it("is disabled while pictures can't be sent", async () => {
    await conversation(true, "pending_out");
    expect(screen.getByRole("button", { name: "Send a GIF" })).toBeDisabled();
  });
});
