// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { animatedKey } from "../../app/connection";
import { fakeMediaQueries, recordingPlatform, TestPage } from "../../app/testPage";
import { autoSignInKey } from "../../core/autoSignIn";
import { makeFixture, profileOf, type Fixture } from "../../core/clientFixture";
import { ok, status } from "../../core/testkit";
import type { SignInProgress } from "../../core/native";
import { AccountSignIn } from "./AccountSignIn";

/** An account whose service answers and whose sign-in tells nothing on the way. */
function answering() {
  return { checkService: async () => ({ ok: true as const }), progress: () => () => {} };
}
import { ClaimForm } from "./ClaimForm";
import { MessengerSignIn } from "./MessengerSignIn";

/** Lets the page's promises and React's updates run without moving the fake time. */
async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function page(f: Fixture, children: React.ReactNode) {
  const { platform } = recordingPlatform();
  return render(
    <TestPage client={f.client} platform={platform}>
      {children}
    </TestPage>,
  );
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  fakeMediaQueries();
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the account sign-in", () => {
  it.each<[string, { ok: true } | { ok: false; message: string }, string | null]>([
    ["a refusal shows its message", { ok: false, message: "access denied" }, "Not signed in. Access denied"],
    ["a reason starts a sentence", { ok: false, message: "the sign-in timed out" }, "Not signed in. The sign-in timed out"],
    ["a cancelled sign-in shows nothing", { ok: false, message: "cancelled" }, null],
    ["a success leaves the switch to the account event", { ok: true }, null],
  ])("%s", async (_name, answer, alert) => {
    let finish!: (value: typeof answer) => void;
    const account = { ...answering(), signIn: () => new Promise<typeof answer>((resolve) => (finish = resolve)), cancel: vi.fn() };
    page(makeFixture(), <AccountSignIn account={account} server="https://vorn.example" />);
    expect(screen.getByText("vorn.example · v0.95.0")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with vorn" }));
    await flush();
    expect(screen.getByText("in your browser")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(account.cancel).toHaveBeenCalledOnce();
    finish(answer);
    await flush();
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
    expect(screen.getByRole("button", { name: "Sign in with vorn" })).toBeTruthy();
  });
});

describe("the account sign-in without a browser, a keyring or a service", () => {
  function fakeAccount(reached: { ok: true } | { ok: false; message: string } = { ok: true }) {
    const told = new Set<(progress: SignInProgress) => void>();
    let finish!: (value: { ok: true } | { ok: false; message: string; network?: boolean }) => void;
    const account = {
      signIn: vi.fn(() => new Promise<{ ok: true } | { ok: false; message: string; network?: boolean }>((resolve) => (finish = resolve))),
      cancel: vi.fn(),
      checkService: vi.fn(async () => account.reached),
      progress: (callback: (progress: SignInProgress) => void) => (told.add(callback), () => void told.delete(callback)),
      reached,
    };
    return { account, tell: (progress: SignInProgress) => act(() => told.forEach((t) => t(progress))), finish: (value: Parameters<typeof finish>[0]) => finish(value) };
  }

  /** The screen for `server`, its service answering, with Sign in clicked. */
  async function clicked(server = "https://localhost:8443") {
    const a = fakeAccount();
    page(makeFixture(), <AccountSignIn account={a.account} server={server} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with vorn" }));
    await flush();
    return a;
  }

  it("shows the address to open by hand, selectable and with a Copy button, while the sign-in waits", async () => {
    const written = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText: written }, configurable: true });
    const a = await clicked("https://vorn.example");
    const url = "https://vorn.example/oauth/authorize?response_type=code&state=abc";
    await a.tell({ stage: "openYourself", url, reason: "the browser cannot be opened (xdg-open: No such file or directory)" });
    expect(screen.getByText(/No browser could be opened\./).textContent).toBe("No browser could be opened.Open this address in a browser on this computer:");
    const field = screen.getByRole("textbox", { name: "Sign-in address" }) as HTMLTextAreaElement;
    expect(field.value).toBe(url);
    expect(field.readOnly).toBe(true);
    expect(screen.getByText("The browser cannot be opened (xdg-open: No such file or directory).")).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(written).toHaveBeenCalledWith(url);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    a.finish({ ok: true });
    await flush();
    expect(screen.queryByRole("textbox", { name: "Sign-in address" })).toBeNull();
  });

  it("names a keyring that is asking while the user waits", async () => {
    const a = await clicked("https://vorn.example");
    expect(screen.queryByText(/keyring/)).toBeNull();
    await a.tell({ stage: "keyringAsking" });
    expect(screen.getByRole("status").textContent).toBe("Your keyring is asking for its password (or for a new one). Answer it to finish signing in.");
    expect(screen.queryByText("in your browser")).toBeNull();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    a.finish({ ok: true });
    await flush();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("says which service does not answer, asks again, and goes on once it answers", async () => {
    const a = fakeAccount({ ok: false, message: "Couldn't connect to server" });
    page(makeFixture(), <AccountSignIn account={a.account} server="https://localhost:8443" />);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("vorn doesn't answer at localhost:8443. Trying again…(Couldn't connect to server)");
    const button = screen.getByRole("button", { name: "Sign in with vorn" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(a.account.checkService).toHaveBeenCalledTimes(1);
    await advance(3000);
    expect(a.account.checkService).toHaveBeenCalledTimes(2);
    a.account.reached = { ok: true };
    await advance(3000);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button.disabled).toBe(false);
    expect(a.account.signIn).not.toHaveBeenCalled();
    await advance(10000);
    expect(a.account.checkService).toHaveBeenCalledTimes(3);
  });

  it("a click that finds the service gone waits for it, then signs in", async () => {
    const a = await clicked("https://localhost:8443");
    a.account.reached = { ok: false, message: "Couldn't connect to server" };
    a.finish({ ok: false, message: "Couldn't connect to server", network: true });
    await flush();
    expect(screen.getByRole("alert").textContent).toMatch(/^vorn doesn't answer at localhost:8443\./);
    a.account.reached = { ok: true };
    await advance(3000);
    expect(a.account.signIn).toHaveBeenCalledTimes(2);
    expect(screen.getByText("in your browser")).toBeTruthy();
  });

  it("a network failure of a service that answers is shown as it is", async () => {
    const a = await clicked("https://localhost:8443");
    a.finish({ ok: false, message: "the token answer could not be read", network: true });
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Not signed in. The token answer could not be read");
  });
});

describe("the claim form", () => {
  function claim() {
    const f = makeFixture();
    const checks: { handle: string; answer: (value: { ok: boolean; message?: string }) => void }[] = [];
    f.transport.on("GET", "/handle-available", (request) => {
      const handle = new URLSearchParams(request.path.split("?")[1]).get("h")!;
      return new Promise((resolve) => checks.push({ handle, answer: (value) => resolve(ok(value)) }));
    });
    page(f, <ClaimForm />);
    const input = screen.getByRole("textbox", { name: "Vorn ID:" });
    const type = (text: string) => fireEvent.change(input, { target: { value: text } });
    const statusText = () => document.getElementById(input.getAttribute("aria-describedby")!)!.textContent;
    const submit = () => screen.getByRole("button", { name: "Get my Vorn ID" }) as HTMLButtonElement;
    return { f, checks, type, statusText, submit };
  }

  it("shows a broken rule at once and asks the service nothing", async () => {
    const c = claim();
    expect(c.statusText()).toBe("Letters, digits, dots and underscores");
    c.type("ab");
    expect(c.statusText()).toBe("At least 3 characters");
    await advance(1000);
    expect(c.checks).toEqual([]);
    expect(c.submit().disabled).toBe(true);
  });

  it("asks about the text that stood still for 350 ms, and shows no answer for an older text", async () => {
    const c = claim();
    c.type("abc");
    await advance(349);
    expect(c.checks).toHaveLength(0);
    await advance(1);
    expect(c.checks.map((x) => x.handle)).toEqual(["abc"]);
    c.type("abcd");
    await advance(100);
    c.type("abcde");
    await advance(350);
    expect(c.checks.map((x) => x.handle)).toEqual(["abc", "abcde"]);
    c.checks[0]!.answer({ ok: true });
    await flush();
    expect(c.statusText()).toBe("Letters, digits, dots and underscores");
    c.checks[1]!.answer({ ok: false, message: "That ID is taken" });
    await flush();
    expect(c.statusText()).toBe("That ID is taken");
    expect(c.submit().disabled).toBe(true);
  });

  it("claims with the handle as the name when no name is given, and shows the service's refusal", async () => {
    const c = claim();
    c.f.transport.on("POST", "/profile", () => status(409, "Someone took that ID a moment ago"));
    c.type(" zoe.k ");
    await advance(350);
    c.checks[0]!.answer({ ok: true });
    await flush();
    expect(c.statusText()).toBe("✓ Available");
    fireEvent.click(c.submit());
    await flush();
    expect(c.f.transport.sent("POST", "/profile").map((r) => r.body)).toEqual([{ handle: "zoe.k", displayName: "zoe.k" }]);
    expect(screen.getByRole("alert").textContent).toBe("Someone took that ID a moment ago");
  });
});

describe("the messenger sign-in", () => {
  function signIn(profile = profileOf("ann", { autoSignIn: true, signedOutAt: 1700 })) {
    const f = makeFixture({ leader: true });
    f.service.profile = profile;
    f.service.signedIn = false;
    const answer = f.transport.once("POST", "/presence");
    const onSignedIn = vi.fn();
    return { f, answer, onSignedIn };
  }

  async function shown(s: ReturnType<typeof signIn>) {
    page(s.f, <MessengerSignIn onSignedIn={s.onSignedIn} />);
    await act(async () => {
      s.f.client.connect();
      await s.f.client.start();
    });
    return () => document.querySelector(".vm-coin-stage")!.getAttribute("data-phase");
  }

  const signInBody = (f: Fixture) => f.transport.sent("POST", "/presence").map((r) => r.body);

  it("plays the act to the end even when the sign-in is quick, then shows the list 450 ms later", async () => {
    const s = signIn();
    const phase = await shown(s);
    expect(phase()).toBe("asleep");
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await flush();
    expect(phase()).toBe("waking");
    // Both boxes untouched: the sign-in takes what they show.
    expect(signInBody(s.f)).toEqual([{ action: "signin", invisible: false, autoSignIn: true, idle: false }]);
    await advance(300);
    s.answer.resolve(ok(s.f.service.snapshot()));
    await flush();
    expect(localStorage.getItem(autoSignInKey)).toBe("1:1700");
    await advance(110);
    expect(phase()).toBe("hopping");
    await advance(800);
    expect(phase()).toBe("laughing");
    await advance(600);
    expect(phase()).toBe("done");
    expect(sessionStorage.getItem(animatedKey)).toBe("1");
    await advance(440);
    expect(s.onSignedIn).not.toHaveBeenCalled();
    await advance(20);
    expect(s.onSignedIn).toHaveBeenCalledOnce();
  });

  it("after Cancel shows the form at once, and signs out again the sign-in that lands later without showing the list", async () => {
    const s = signIn();
    const phase = await shown(s);
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await advance(600);
    expect(phase()).toBe("hopping");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(phase()).toBe("asleep");
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    s.answer.resolve(ok(s.f.service.snapshot()));
    await flush();
    await advance(3000);
    expect(s.onSignedIn).not.toHaveBeenCalled();
    expect(s.f.client.getSnapshot().conn).toBe("signed-out");
    expect(signInBody(s.f).at(-1)).toEqual({ action: "signout" });
    expect(localStorage.getItem(autoSignInKey)).toBeNull();
  });

  it("Sign In, Cancel, Sign In again: the cancelled attempt landing later does not end the newer one", async () => {
    const s = signIn();
    const phase = await shown(s);
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await advance(300);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    const second = s.f.transport.once("POST", "/presence");
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await flush();
    s.answer.resolve(ok(s.f.service.snapshot()));
    await flush();
    second.resolve(ok(s.f.service.snapshot()));
    await flush();
    for (let t = 0; t < 2000; t += 200) await advance(200);
    expect(phase()).toBe("done");
    expect(s.f.client.getSnapshot().conn).toBe("online");
    expect(signInBody(s.f).map((b) => (b as { action: string }).action)).toEqual(["signin", "signin"]);
    await advance(500);
    expect(s.onSignedIn).toHaveBeenCalledOnce();
  });

  it("a sign-in that answers without signing in (signed out on its way) is not shown as a success", async () => {
    const s = signIn();
    const phase = await shown(s);
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await advance(300);
    await act(async () => void s.f.client.signOut());
    s.answer.resolve(ok(s.f.service.snapshot()));
    await flush();
    for (let t = 0; t < 3000; t += 200) await advance(200);
    expect(s.f.client.getSnapshot().conn).toBe("signed-out");
    expect(phase()).toBe("asleep");
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(s.onSignedIn).not.toHaveBeenCalled();
  });

  it("signs in with the boxes as changed, and a cleared automatic box removes the flag", async () => {
    localStorage.setItem(autoSignInKey, "1:1700");
    const s = signIn(profileOf("ann", { autoSignIn: true, invisible: false, signedOutAt: 1700 }));
    await shown(s);
    fireEvent.click(screen.getByRole("checkbox", { name: "Sign in automatically" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Sign in as invisible to everyone" }));
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await flush();
    expect(signInBody(s.f)).toEqual([{ action: "signin", invisible: true, autoSignIn: false, idle: false }]);
    s.answer.resolve(ok(s.f.service.snapshot()));
    await flush();
    expect(localStorage.getItem(autoSignInKey)).toBeNull();
  });

  it("shows the client's error and a frowning coin when the sign-in fails", async () => {
    const s = signIn();
    const phase = await shown(s);
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    await advance(500);
    s.answer.resolve(status(403, "Your account is suspended"));
    await flush();
    expect(phase()).toBe("failed");
    expect(screen.getByRole("alert").textContent).toBe("Unable to connect. Your account is suspended");
    expect(s.onSignedIn).not.toHaveBeenCalled();
  });

  it("shows the list at once when the messenger comes online without the button", async () => {
    const s = signIn();
    s.f.service.signedIn = true;
    s.answer.resolve(ok(s.f.service.snapshot()));
    await shown(s);
    await flush();
    expect(s.onSignedIn).toHaveBeenCalled();
  });
});
