import { describe, expect, it, vi } from "vitest";
import { ContractError } from "../native/ContractError";
import { buddyListCache, desktopAccount, idleWatcher, listenSignals, mediaUrl, relaySignal, utf8Length, windowCache } from "./adapters";
import { createMessengerApi } from "./api";
import { DocumentTooBig } from "./DocumentTooBig";
import type { CachedMessenger } from "./cached";
import { commandsOver, type AppError, type CommandResult, type ApiResponse, type NativeCommands, type NativeEvents } from "./native";
import { FakeClock } from "./testkit";
import { blobBase64, desktopTransport } from "./transport";

function apiAnswering(result: CommandResult<ApiResponse>) {
  const calls: unknown[][] = [];
  const commands = {
    api: async (...args: unknown[]) => {
      calls.push(["api", ...args]);
      return result;
    },
    upload: async (...args: unknown[]) => {
      calls.push(["upload", ...args]);
      return result;
    },
  } as unknown as Pick<NativeCommands, "api" | "upload">;
  return { calls, api: createMessengerApi(desktopTransport(commands)) };
}

describe("desktop transport", () => {
  it.each<[string, AppError, number, string]>([
    ["network is unreachable", { kind: "network", message: "timed out" }, 0, "Can't reach vorn"],
    ["no session is a 401", { kind: "unauthorized" }, 401, "Sign in to vorn first."],
    ["a refused path is a 400 naming it", { kind: "refused", message: "path" }, 400, "path"],
    ["an os failure is a 400", { kind: "os", message: "keychain unavailable" }, 400, "keychain unavailable"],
  ])("%s", async (_name, error, status, message) => {
    const { api } = apiAnswering({ status: "error", error });
    const failure = await api.state().catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "MessengerApiError", status, message });
  });

  it("passes the service's status and data on, and an absent body as null", async () => {
    const { api, calls } = apiAnswering({ status: "ok", data: { status: 200, data: { ignored: ["x"] } } });
    await expect(api.ignored()).resolves.toEqual({ ignored: ["x"] });
    expect(calls).toEqual([["api", "GET", "/ignore", null]]);
  });

  it("sends blobs through upload as base64 with their type, whatever the method", async () => {
    const { api, calls } = apiAnswering({ status: "ok", data: { status: 200, data: { picture: { id: "p" }, profile: {} } } });
    const blob = new Blob([new Uint8Array([0, 1, 2, 250, 251, 252, 253])], { type: "image/png" });
    const progress = vi.fn();
    await api.uploadPicture("p", blob, progress);
    await api.setAvatar(blob);
    expect(calls).toEqual([
      ["upload", "/pictures/p", "image/png", "AAEC+vv8/Q=="],
      ["upload", "/avatar", "image/png", "AAEC+vv8/Q=="],
    ]);
    expect(progress.mock.calls).toEqual([[1]]);
  });

  it("base64 of a large blob matches Node's encoder", async () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) & 0xff);
    expect(await blobBase64(new Blob([bytes]))).toBe(Buffer.from(bytes).toString("base64"));
  });
});

describe("commands over invoke", () => {
  it("a result-typed command answers ok, an AppError rejection as error, and rethrows channel failures", async () => {
    const invoke = vi.fn();
    const commands = commandsOver(invoke);
    invoke.mockResolvedValueOnce({ status: 204, data: null });
    await expect(commands.api("GET", "/me", null)).resolves.toEqual({ status: "ok", data: { status: 204, data: null } });
    expect(invoke).toHaveBeenLastCalledWith("api", { method: "GET", path: "/me", body: null });
    invoke.mockRejectedValueOnce({ kind: "refused", message: "path" });
    await expect(commands.api("GET", "/x", null)).resolves.toEqual({ status: "error", error: { kind: "refused", message: "path" } });
    invoke.mockRejectedValueOnce(new Error("Command api not allowed by ACL"));
    await expect(commands.api("GET", "/x", null)).rejects.toThrow("not allowed by ACL");
    invoke.mockResolvedValueOnce({ status: "200" });
    await expect(commands.api("GET", "/x", null)).rejects.toBeInstanceOf(ContractError);
    invoke.mockResolvedValueOnce({ status: 200, data: null });
    await commands.upload("/pictures/p", "image/png", "AA==");
    expect(invoke).toHaveBeenLastCalledWith("upload", { path: "/pictures/p", contentType: "image/png", base64: "AA==" });
  });

  it.each<[string, (commands: NativeCommands) => Promise<unknown>, unknown]>([
    ["a status outside HTTP's range", (c) => c.api("GET", "/x", null), { status: 70000, data: null }],
    ["a negative status", (c) => c.upload("/pictures/p", "image/png", "AA=="), { status: -1, data: null }],
    ["a response without its body", (c) => c.api("GET", "/x", null), { status: 200, data: undefined }],
    ["a value from a command that answers nothing", (c) => c.shake(), 5],
    ["no answer at all from a command that answers nothing", (c) => c.notify("m1", "ann", "hi"), undefined],
    ["a value from a result-typed command that answers nothing", (c) => c.cacheWrite("{}"), "written"],
    ["a value of the wrong type", (c) => c.idleSeconds(), "12"],
  ])("%s is a contract error", async (_name, call, answer) => {
    const commands = commandsOver(vi.fn(async () => answer));
    await expect(call(commands)).rejects.toBeInstanceOf(ContractError);
  });

  it("a command that answers nothing resolves once the native side answered null, and sends an empty argument record", async () => {
    const invoke = vi.fn(async () => null);
    const commands = commandsOver(invoke);
    await expect(commands.setUnread(3)).resolves.toBeUndefined();
    await expect(commands.outboxWrite("ann", "[]")).resolves.toEqual({ status: "ok", data: null });
    await expect(commands.cacheClear()).resolves.toBeUndefined();
    expect(invoke.mock.calls).toEqual([
      ["set_unread", { chats: 3 }],
      ["outbox_write", { peer: "ann", json: "[]" }],
      ["cache_clear", {}],
    ]);
  });
});

describe("signals and account", () => {
  function slowEvents() {
    const handlers = new Map<string, (payload: unknown) => void>();
    let register: () => void = () => {};
    const events: NativeEvents = {
      listen: (name, handler) =>
        new Promise((resolve) => {
          register = () => {
            handlers.set(name, handler);
            resolve(() => handlers.delete(name));
          };
        }),
      emit: vi.fn(async () => {}),
    };
    return { events, handlers, register: () => register() };
  }

  it("a stop before the registration completes leaves no listener behind", async () => {
    const { events, handlers, register } = slowEvents();
    const stop = listenSignals(events)(() => {});
    stop();
    register();
    await Promise.resolve();
    await Promise.resolve();
    expect(handlers.size).toBe(0);
  });

  it("hands every signal to the callback until stopped", async () => {
    const { events, handlers, register } = slowEvents();
    const got: unknown[] = [];
    const stop = listenSignals(events)((s) => got.push(s));
    register();
    await Promise.resolve();
    handlers.get("messenger-signal")!({ type: "connected" });
    stop();
    expect(got).toEqual([{ type: "connected" }]);
    expect(handlers.size).toBe(0);
  });

  it("drops signals and account changes of another shape", async () => {
    const signalEvents = slowEvents();
    const accountEvents = slowEvents();
    const signals: unknown[] = [];
    const accounts: unknown[] = [];
    listenSignals(signalEvents.events)((s) => signals.push(s));
    desktopAccount({ commands: commandsOver(async () => null), events: accountEvents.events }).watch((a) => accounts.push(a));
    signalEvents.register();
    accountEvents.register();
    await Promise.resolve();
    const signal = signalEvents.handlers.get("messenger-signal")!;
    const account = accountEvents.handlers.get("account")!;
    for (const payload of [null, "connected", { type: "typing" }, { type: "event" }, {}]) signal(payload);
    for (const payload of [null, { signedIn: "yes", server: "x" }, { server: "x" }]) account(payload);
    expect(signals).toEqual([]);
    expect(accounts).toEqual([]);
    signal({ type: "event", event: { t: "typing" } });
    account({ signedIn: true, server: "https://vorn.example/" });
    expect(signals).toEqual([{ type: "event", event: { t: "typing" } }]);
    expect(accounts).toEqual([{ signedIn: true, server: "https://vorn.example/" }]);
  });

  it("relays an event as a signal to every window", () => {
    const { events } = slowEvents();
    relaySignal(events)({ t: "typing", handle: "ann", typing: true });
    expect(events.emit).toHaveBeenCalledWith("messenger-signal", { type: "event", event: { t: "typing", handle: "ann", typing: true } });
  });

  it.each<[string, CommandResult<{ signedIn: boolean; server: string }>, unknown]>([
    ["ok", { status: "ok", data: { signedIn: true, server: "s" } }, { ok: true }],
    ["denied", { status: "error", error: { kind: "signIn", message: "cancelled" } }, { ok: false, message: "cancelled", network: false }],
    ["no session", { status: "error", error: { kind: "unauthorized" } }, { ok: false, message: "Not signed in", network: false }],
    ["no service", { status: "error", error: { kind: "network", message: "Couldn't connect to server" } }, { ok: false, message: "Couldn't connect to server", network: true }],
  ])("account sign-in: %s", async (_name, result, expected) => {
    const commands = { signIn: async () => result } as unknown as NativeCommands;
    await expect(desktopAccount({ commands, events: slowEvents().events }).signIn()).resolves.toEqual(expected);
  });

  it.each<[string, unknown, unknown]>([
    ["answers", { status: "ok", data: null }, { ok: true }],
    ["does not answer", { status: "error", error: { kind: "network", message: "Couldn't connect to server" } }, { ok: false, message: "Couldn't connect to server" }],
  ])("the service check: %s", async (_name, result, expected) => {
    const commands = { checkService: async () => result } as unknown as NativeCommands;
    await expect(desktopAccount({ commands, events: slowEvents().events }).checkService()).resolves.toEqual(expected);
  });
});

describe("caches", () => {
  const doc = (outbox: unknown[]) => ({ v: 1, account: "me", savedAt: 1, outbox }) as unknown as CachedMessenger;
  const send = (id: string, firstAt: number) => ({ id, peer: "p", firstAt });

  it("the buddy list joins the windows' queues once each, oldest first", async () => {
    const commands = {
      cacheRead: async () => JSON.stringify(doc([send("a", 5)])),
      outboxList: async () => [
        JSON.stringify([send("c", 9), send("a", 5)]),
        "not json",
        JSON.stringify({ not: "a list" }),
        JSON.stringify([send("b", 2), null, { id: 3 }, send("c", 9)]),
      ],
    } as unknown as NativeCommands;
    const read = await buddyListCache(commands).read();
    expect(read!.outbox.map((e) => e.id)).toEqual(["b", "a", "c"]);
  });

  it("of two sends with one id the buddy list keeps the later one: a failed send retried in a window since", async () => {
    const commands = {
      cacheRead: async () => JSON.stringify(doc([send("a", 5), send("b", 6)])),
      outboxList: async () => [JSON.stringify([send("a", 8), send("b", 6)])],
    } as unknown as NativeCommands;
    const read = await buddyListCache(commands).read();
    expect(read!.outbox.map((e) => `${e.id}@${e.firstAt}`)).toEqual(["b@6", "a@8"]);
  });

  it.each<[string, () => Promise<string | null>]>([
    ["there is no document", async () => null],
    ["the document does not parse", async () => "{"],
  ])("the queues taken over are kept, oldest first, when %s, and named to be released once stored", async (_name, cacheRead) => {
    const texts = [JSON.stringify([send("b", 9)]), JSON.stringify([send("a", 5)])];
    const commands = { cacheRead, outboxList: async () => texts } as unknown as NativeCommands;
    await expect(buddyListCache(commands).read()).resolves.toEqual({ v: 1, profile: null, outbox: [send("a", 5), send("b", 9)], taken: texts });
  });

  it.each<[string, () => Promise<string | null>, () => Promise<string[]>]>([
    ["reading the document fails", async () => Promise.reject(new Error("Too many open files")), async () => []],
    ["reading the queues fails", async () => JSON.stringify(doc([send("a", 5)])), async () => Promise.reject(new Error("Input/output error"))],
  ])("the buddy list's read fails when %s: never taken for nothing stored, to be written over", async (_name, cacheRead, outboxList) => {
    const commands = { cacheRead, outboxList } as unknown as NativeCommands;
    await expect(buddyListCache(commands).read()).rejects.toThrow();
  });

  it("the take reads the queues without removing them, and the release gives back exactly what was taken", async () => {
    const texts = [JSON.stringify([send("a", 5)])];
    const released: string[][] = [];
    const commands = {
      outboxList: async () => texts,
      outboxRelease: async (given: string[]) => (released.push(given), { status: "ok", data: null }),
    } as unknown as NativeCommands;
    const cache = buddyListCache(commands);
    await expect(cache.take!()).resolves.toEqual({ sends: [send("a", 5)], texts });
    expect(released).toEqual([]);
    await cache.release!(texts);
    expect(released).toEqual([texts]);
  });

  it.each<[string, string[]]>([
    ["no queues", []],
    ["only empty queues", ["[]", "not json"]],
  ])("without a document the buddy list reads null with %s", async (_name, queues) => {
    const commands = { cacheRead: async () => null, outboxList: async () => queues } as unknown as NativeCommands;
    await expect(buddyListCache(commands).read()).resolves.toBeNull();
  });


  it("a failed write raises the native message", async () => {
    const commands = { cacheWrite: async () => ({ status: "error", error: { kind: "os", message: "disk full" } }) } as unknown as NativeCommands;
    await expect(buddyListCache(commands).write(doc([]))).rejects.toThrow("disk full");
  });

  it.each<[string, string | undefined, boolean]>([
    ["a document over the limit is refused before it is sent", undefined, false],
    ["the store's own refusal for size", "the cache is too big", true],
  ])("%s is told apart from other failures", async (_name, refusal, small) => {
    const cacheWrite = vi.fn(async () => ({ status: "error", error: { kind: "os", message: refusal } }));
    const cache = buddyListCache({ cacheWrite } as unknown as NativeCommands);
    const big = { ...doc([]), profile: { displayName: "é".repeat(small ? 10 : 10_485_760) } } as unknown as CachedMessenger;
    await expect(cache.write(big)).rejects.toBeInstanceOf(DocumentTooBig);
    expect(cacheWrite).toHaveBeenCalledTimes(small ? 1 : 0);
  });

  it.each([
    ["ascii", "abc", 3],
    ["two-byte letters", "éé", 4],
    ["an emoji", "😀", 4],
    ["a lone surrogate", "\ud800x", 4],
    ["three-byte letters", "€", 3],
  ])("utf8Length of %s", (_name, text, bytes) => {
    expect(utf8Length(text)).toBe(bytes);
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });

  it.each<[string, string, unknown[]]>([
    ["a conversation window writes only its own queue", "ann", [["ann", JSON.stringify([{ id: "z", peer: "p", firstAt: 1 }])], ["ann", "[]"]]],
    ["a window without a peer (dialog, call) never writes or deletes a queue", "", []],
  ])("%s and reads the document without the queue", async (_name, peer, writes) => {
    const outboxWrite = vi.fn(async () => ({ status: "ok", data: null }));
    const commands = { cacheRead: async () => JSON.stringify(doc([send("a", 1)])), outboxRead: async () => null, outboxWrite } as unknown as NativeCommands;
    const cache = windowCache(commands, peer);
    expect((await cache.read())!.outbox).toEqual([]);
    await cache.write(doc([send("z", 1)]));
    await cache.clear();
    expect(outboxWrite.mock.calls).toEqual(writes);
  });
});

describe("a conversation window's queue file", () => {
  const entry = (id: string, peer: string, firstAt = 1, pending = "sending") => ({ id, peer, firstAt, line: { id, pending } });
  const ids = (outbox: { id: string; firstAt: number; line: { pending: string } }[]) => outbox.map((e) => `${e.id}@${e.firstAt}:${e.line.pending}`);
  function commandsOf(documentText: string | null, queueText: string | null | Error) {
    const outboxWrite = vi.fn(async () => ({ status: "ok", data: null }));
    const outboxRead = vi.fn(async () => {
      if (queueText instanceof Error) throw queueText;
      return queueText;
    });
    return { outboxWrite, outboxRead, commands: { cacheRead: async () => documentText, outboxRead, outboxWrite } as unknown as NativeCommands };
  }

  it("reads the document with only its own peer's sends, joined with what its queue file holds, oldest first", async () => {
    const document = { v: 1, outbox: [entry("a", "ANN ", 3), entry("b", "bob", 1), entry("c", "ann", 5, "failed"), entry("d", "ann", 9)] };
    // The file holds an earlier window's sends nobody took over, and "c" retried after it failed.
    const file = [entry("e", "ann", 2), entry("c", "ann", 7), entry("d", "ann", 9)];
    const { commands, outboxRead } = commandsOf(JSON.stringify(document), JSON.stringify(file));
    expect(ids((await windowCache(commands, "Ann").read())!.outbox as never)).toEqual(["e@2:sending", "a@3:sending", "c@7:sending", "d@9:sending"]);
    expect(outboxRead).toHaveBeenCalledWith("Ann");
  });

  it.each([
    ["no document", null],
    ["a document of another version", JSON.stringify({ v: 2, outbox: [] })],
    ["a document that does not parse", "{"],
  ])("with %s answers the file's sends alone, for their user", async (_name, documentText) => {
    const { commands } = commandsOf(documentText, JSON.stringify([entry("b", "ann", 2), entry("a", "ann", 1)]));
    expect(await windowCache(commands, "ann").read()).toMatchObject({ v: 1, profile: null, outbox: [{ id: "a" }, { id: "b" }] });
    expect(await windowCache(commandsOf(documentText, null).commands, "ann").read()).toBeNull();
  });

  it("before the file was read, a write reads it first and keeps the sends it holds with its own; after that, every write and the clear go", async () => {
    const { commands, outboxWrite, outboxRead } = commandsOf(null, JSON.stringify([entry("x", "ann", 2)]));
    const cache = windowCache(commands, "ann");
    const doc = (outbox: unknown[]) => ({ outbox }) as unknown as CachedMessenger;
    await cache.clear();
    expect(outboxWrite).not.toHaveBeenCalled();
    await cache.write(doc([entry("a", "ann")]));
    await cache.write(doc([]));
    await cache.clear();
    expect(outboxRead).toHaveBeenCalledTimes(1);
    expect(outboxWrite.mock.calls).toEqual([
      ["ann", JSON.stringify([entry("a", "ann"), entry("x", "ann", 2)])],
      ["ann", JSON.stringify([entry("x", "ann", 2)])],
      ["ann", "[]"],
    ]);
  });

  it("a file that could not be read is never written over: each write fails, to be tried again, until a read works", async () => {
    const { commands, outboxWrite, outboxRead } = commandsOf(JSON.stringify({ v: 1, profile: {}, outbox: [entry("a", "ann")] }), new Error("channel"));
    const cache = windowCache(commands, "ann");
    expect((await cache.read())!.outbox.map((e) => e.id)).toEqual(["a"]);
    await expect(cache.write({ outbox: [entry("b", "ann")] } as unknown as CachedMessenger)).rejects.toThrow("channel");
    await cache.clear();
    expect(outboxWrite).not.toHaveBeenCalled();
    outboxRead.mockImplementation(async () => JSON.stringify([entry("x", "ann", 2)]));
    await cache.write({ outbox: [entry("b", "ann")] } as unknown as CachedMessenger);
    expect(outboxWrite.mock.calls).toEqual([["ann", JSON.stringify([entry("b", "ann"), entry("x", "ann", 2)])]]);
  });

  it("a write the store refuses (a full disk) fails with the store's text", async () => {
    const { commands, outboxWrite } = commandsOf(null, null);
    outboxWrite.mockImplementation(async () => ({ status: "error", error: { kind: "os", message: "No space left on device" } }) as never);
    const cache = windowCache(commands, "ann");
    await cache.read();
    await expect(cache.write({ outbox: [entry("a", "ann")] } as unknown as CachedMessenger)).rejects.toThrow("No space left on device");
  });
});

describe("mediaUrl", () => {
  it.each([
    ["/api/messenger/pictures/p1?w=200", "vorn-media://localhost/%2Fapi%2Fmessenger%2Fpictures%2Fp1%3Fw%3D200"],
    ["/api/messenger/avatars/ann", "vorn-media://localhost/%2Fapi%2Fmessenger%2Favatars%2Fann"],
    ["/api/messenger/gifs/g", "vorn-media://localhost/%2Fapi%2Fmessenger%2Fgifs%2Fg"],
    ["/api/messenger/export", "/api/messenger/export"],
    ["/api/messenger/pictures", "/api/messenger/pictures"],
    ["data:image/png;base64,AA==", "data:image/png;base64,AA=="],
    ["blob:vorn://x", "blob:vorn://x"],
  ])("%s", (path, url) => {
    expect(mediaUrl(path)).toBe(url);
  });
});

describe("idleWatcher", () => {
  it("reports false at once, then the idle state on every poll, until stopped", async () => {
    const clock = new FakeClock();
    const answers = [10, 700, 700];
    const commands = { idleSeconds: vi.fn(async () => answers.shift() ?? 0) } as unknown as NativeCommands;
    const seen: boolean[] = [];
    const stop = idleWatcher(commands, clock).watch((idle) => seen.push(idle));
    expect(seen).toEqual([false]);
    await clock.advance(30_000);
    await clock.advance(30_000);
    await clock.advance(30_000);
    expect(seen).toEqual([false, false, true, true]);
    stop();
    await clock.advance(60_000);
    expect(seen).toHaveLength(4);
    expect(clock.pending()).toBe(0);
  });
});
