// A dialog on a signed-in client against the scripted service, for the dialogs' tests.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { makeFixture } from "../core/clientFixture";
import type { Profile } from "../core/records";
import { recordingPlatform, TestPage } from "../app/testPage";
import type { Platform } from "../app/platform";

/** The same before the client has signed in: the page has no profile yet. */
export function notSignedIn(profile: Partial<Profile> = {}, platform: Partial<Platform> = { calls: {} as Platform["calls"] }) {
  const f = makeFixture();
  f.service.profile = { ...f.service.profile, ...profile };
  f.transport.on("PATCH", "/profile", (r) => {
    f.service.profile = { ...f.service.profile, ...(r.body as Partial<Profile>) };
    return { status: 200, data: { profile: f.service.profile } };
  });
  const { platform: built, recorded } = recordingPlatform(platform);
  const show = (node: ReactNode) => render(<TestPage client={f.client} platform={built}>{node}</TestPage>);
  const patches = () => f.transport.sent("PATCH", "/profile").map((r) => r.body);
  /** Lets the client's delayed preference save go out. */
  const settle = () => act(() => f.clock.advance(500));
  return { ...f, show, patches, settle, recorded };
}

export async function signedIn(profile: Partial<Profile> = {}, platform: Partial<Platform> = { calls: {} as Platform["calls"] }) {
  const f = notSignedIn(profile, platform);
  f.client.connect();
  await f.client.signIn();
  return f;
}
