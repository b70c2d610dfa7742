// @vitest-environment jsdom
// The buddy-list and dialog pages act on their client's effects through their connection hook.
import { act, cleanup, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BuddyListRoot } from "../buddy/BuddyListRoot";
import { contactOf, makeFixture, messageOf, profileOf } from "../core/clientFixture";
import { offlinePresence } from "../core/presence";
import type { Account } from "../core/native";
import { settle } from "../core/testkit";
import { DialogPage } from "../dialog/DialogPage";
import { fakeMediaQueries, pendingAccount, recordingPlatform, TestPage } from "./testPage";
import { useToasts } from "./toasts";

const account = pendingAccount();

const pages: [string, () => ReactNode, boolean][] = [
  ["the buddy list", () => <BuddyListRoot account={account} onClose={() => {}} updates={{ listenUpdate: () => () => {}, restartApp: async () => {} }} />, true],
  ["a dialog window", () => <DialogPage dialog={{ kind: "about" }} close={() => {}} account={account} />, false],
];

beforeEach(() => {
  fakeMediaQueries();
  useToasts.setState({ items: [] });
});
afterEach(cleanup);

describe("the effects of a page's client", () => {
  it.each(pages)("%s opens the conversation, notifies, asks for the BUZZ window and keeps its toasts to itself", async (_name, page, toasts) => {
    const f = makeFixture();
    f.service.profile = profileOf("me");
    f.service.contacts = [contactOf("cy")];
    const { platform, recorded } = recordingPlatform();
    render(<TestPage client={f.client} platform={platform}>{page()}</TestPage>);
    await act(async () => {
      f.client.connect();
      await f.client.signIn();
      await settle();
    });
    recorded.calls.length = 0;
    await act(async () => {
      f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann", { body: "hi" }) });
      f.event({ t: "message", peer: "ann", message: messageOf("b1", 2, "ann", { kind: "buzz" }) });
      f.event({ t: "presence", handle: "cy", presence: { ...offlinePresence, online: true }, at: Date.now() });
      await settle();
    });
    expect(recorded.calls).toEqual(["open ann", "notify m1", "buzz ann", "notify b1"]);
    expect(useToasts.getState().items.map((t) => t.body)).toEqual(toasts ? ["has signed in."] : []);
  });
});
