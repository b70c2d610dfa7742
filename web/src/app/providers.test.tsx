// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeFixture } from "../core/clientFixture";
import { settle } from "../core/testkit";
import type { JsonValue } from "../core/records";
import type { Bus } from "./bus";
import { busChats, usePlatform } from "./platform";
import { useClient, useClientState } from "./providers";
import { fakeMediaQueries, recordingPlatform, TestPage } from "./testPage";
import { WindowLayer } from "./WindowLayer";
import { useWindowManager } from "./windowManager";

describe("the page's providers", () => {
  beforeEach(() => {
    fakeMediaQueries();
    useWindowManager.getState().closeAll();
  });
  afterEach(cleanup);

  it.each([
    ["useClient", () => useClient(), "Messenger client missing"],
    ["usePlatform", () => usePlatform(), "Messenger platform missing"],
  ])("%s fails with a clear message outside the providers", (_, hook, message) => {
    function Reader() {
      hook();
      return null;
    }
    const quiet = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Reader />)).toThrow(message);
    } finally {
      console.error = quiet;
    }
  });

  it("renders a selecting component again only when its part of the state changes", async () => {
    const f = makeFixture();
    const { platform } = recordingPlatform();
    let renders = 0;
    function Conn() {
      renders += 1;
      return <p>{useClientState((state) => state.conn)}</p>;
    }
    render(
      <TestPage client={f.client} platform={platform}>
        <Conn />
      </TestPage>,
    );
    const before = renders;
    await act(async () => {
      f.client.connect();
      void f.client.start();
      await settle();
    });
    expect(screen.getByText("online")).toBeInTheDocument();
    const online = renders;
    expect(online).toBeGreaterThan(before);
    await act(async () => {
      f.client.note("ann", "a note", "info");
      await settle();
    });
    expect(renders).toBe(online);
  });

  it("draws the IM windows only while signed in, and every dialog", async () => {
    const { platform } = recordingPlatform();
    const layer = (signedIn: boolean) => (
      <TestPage client={makeFixture().client} platform={platform}>
        <WindowLayer
          signedIn={signedIn}
          renderIm={(window) => <p>im {window.active}</p>}
          renderDialog={(dialog, index) => <p>dialog {dialog.kind} {index}</p>}
        />
      </TestPage>
    );
    const view = render(layer(false));
    act(() => {
      useWindowManager.getState().openIm("ann");
      useWindowManager.getState().openDialog({ kind: "about" });
      useWindowManager.getState().openDialog({ kind: "request", handle: "bob" });
    });
    expect(screen.queryByText("im ann")).toBeNull();
    expect(screen.getByText("dialog about 0")).toBeInTheDocument();
    expect(screen.getByText("dialog request 1")).toBeInTheDocument();
    view.rerender(layer(true));
    expect(screen.getByText("im ann")).toBeInTheDocument();
  });
});

describe("the Chats of a dialog or call window", () => {
  it("asks the buddy list over the bus, focused unless told otherwise, and closes nothing itself", () => {
    const posted: JsonValue[] = [];
    const bus: Bus = { post: (message) => void posted.push(message), listen: () => () => {} };
    const chats = busChats(bus);
    chats.open("ann");
    chats.open("bob", { focus: false, minimized: true });
    chats.buzz("cy");
    chats.closeAll();
    expect(posted).toEqual([
      { t: "open", peer: "ann", focus: true },
      { t: "open", peer: "bob", focus: false },
      { t: "buzz", peer: "cy" },
    ]);
  });
});
