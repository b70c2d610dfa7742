import { describe, expect, it } from "vitest";
import { createMessengerApi, errorText, isRetryable, type Transport, type TransportResponse } from "./api";
import { MessengerApiError } from "./MessengerApiError";

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

function transportAnswering(answer: () => Promise<TransportResponse>): { transport: Transport; sent: Sent[] } {
  const sent: Sent[] = [];
  return {
    sent,
    transport: {
      request: (method, path, body) => {
        sent.push({ method, path, body });
        return answer();
      },
      upload: (path, blob) => {
        sent.push({ method: "UPLOAD", path, body: blob });
        return answer();
      },
    },
  };
}

async function failure(pending: Promise<unknown>): Promise<MessengerApiError> {
  const error = await pending.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(MessengerApiError);
  return error as MessengerApiError;
}

describe("outcome mapping", () => {
  it("204 answers nothing, not null data", async () => {
    const { transport } = transportAnswering(async () => ({ status: 204, data: null }));
    await expect(createMessengerApi(transport).updateProfile({ busy: true })).resolves.toBeUndefined();
  });

  it("a 2xx answer holds the decoded body", async () => {
    const profile = { handle: "ann" };
    const { transport } = transportAnswering(async () => ({ status: 200, data: { profile } }));
    await expect(createMessengerApi(transport).claim("ann", "Ann")).resolves.toEqual({ profile });
  });

  it.each([
    ["503 with a message", { status: 503, data: { error: { message: "Down for a moment" } } }, "Down for a moment", 503, true],
    ["429 without a body", { status: 429, data: null }, "Something went wrong (429)", 429, true],
    ["404 with a message", { status: 404, data: { error: { message: "No such user" } } }, "No such user", 404, false],
    ["500 with an odd body", { status: 500, data: "oops" }, "Something went wrong (500)", 500, true],
    ["401 from the transport", { status: 401, data: { error: { message: "Sign in to vorn first." } } }, "Sign in to vorn first.", 401, false],
    ["400 with an empty message", { status: 400, data: { error: { message: "" } } }, "Something went wrong (400)", 400, false],
    // A success without the record the caller reads may pass: retryable, not a TypeError later.
    ["200 without data where a record is expected", { status: 200, data: null }, "Something went wrong (200)", 200, true],
    ["201 with the record field missing", { status: 201, data: { other: 1 } }, "Something went wrong (201)", 201, true],
  ])("%s", async (_name, response, message, status, retryable) => {
    const { transport } = transportAnswering(async () => response);
    const error = await failure(createMessengerApi(transport).send("id", "ann", { kind: "buzz" }));
    expect([error.name, error.message, error.status, error.retryable]).toEqual(["MessengerApiError", message, status, retryable]);
    expect(isRetryable(error)).toBe(retryable);
  });

  it("a transport rejection is status 0 \"Can't reach vorn\", retryable, with the cause", async () => {
    const cause = new Error("unreachable");
    const { transport } = transportAnswering(() => Promise.reject(cause));
    const error = await failure(createMessengerApi(transport).state());
    expect([error.message, error.status, error.retryable, error.cause]).toEqual(["Can't reach vorn", 0, true, cause]);
  });

  it("operations without an answer ignore the body of a 200", async () => {
    const { transport } = transportAnswering(async () => ({ status: 200, data: null }));
    await expect(createMessengerApi(transport).read("ann", 3)).resolves.toBeUndefined();
  });

  it("errorText names non-errors plainly", () => {
    expect(errorText(new MessengerApiError("x", 1, false))).toBe("x");
    expect(errorText("boom")).toBe("Something went wrong");
  });
});

describe("requests", () => {
  const ok = async () => ({ status: 200, data: { messages: [], hasMore: false, gifs: [], next: null, contact: {}, profile: {}, ok: true } });
  it.each<[string, (api: ReturnType<typeof createMessengerApi>) => Promise<unknown>, string, string, unknown]>([
    ["history without before", (api) => api.history("ann b", 0, 20), "GET", "/history?with=ann%20b&limit=20", null],
    ["history with before and limit", (api) => api.history("ann", 40, 50), "GET", "/history?with=ann&before=40&limit=50", null],
    ["history bare", (api) => api.history("ann"), "GET", "/history?with=ann", null],
    ["gifs at offset 0", (api) => api.gifs("cat & dog"), "GET", "/gifs?q=cat%20%26%20dog", null],
    ["gifs further on", (api) => api.gifs("cat", 25), "GET", "/gifs?q=cat&offset=25", null],
    ["handle available", (api) => api.handleAvailable("a+b"), "GET", "/handle-available?h=a%2Bb", null],
    ["move a contact", (api) => api.moveContact("x/y", "Work"), "PATCH", "/contacts/x%2Fy", { group: "Work" }],
    ["sign in", (api) => api.signIn({ invisible: true, idle: false }), "POST", "/presence", { action: "signin", invisible: true, idle: false }],
    ["sign out", (api) => api.signOut(), "POST", "/presence", { action: "signout" }],
    ["read mark", (api) => api.read("ann", 7), "POST", "/read", { with: "ann", seq: 7 }],
    ["typing", (api) => api.typing("ann", true), "POST", "/typing", { to: "ann", typing: true }],
    ["send", (api) => api.send("m1", "ann", { kind: "text", body: "hi" }), "POST", "/messages", { id: "m1", to: "ann", content: { kind: "text", body: "hi" } }],
  ])("%s", async (_name, run, method, path, body) => {
    const { transport, sent } = transportAnswering(async () => {
      const answer = await ok();
      return { ...answer, data: { ...answer.data, message: {}, profile: {}, contacts: [], conversations: [] } };
    });
    await run(createMessengerApi(transport)).catch(() => {});
    expect(sent).toHaveLength(1);
    expect(sent[0]!.method).toBe(method);
    expect(sent[0]!.path).toBe(path);
    if (body !== null) expect(sent[0]!.body).toEqual(body);
  });

  it("pictures and avatars go through the upload path", async () => {
    const { transport, sent } = transportAnswering(async () => ({ status: 200, data: { picture: {}, profile: {} } }));
    const api = createMessengerApi(transport);
    const blob = new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" });
    await api.uploadPicture("p1", blob);
    await api.setAvatar(blob);
    expect(sent.map((s) => [s.method, s.path])).toEqual([
      ["UPLOAD", "/pictures/p1"],
      ["UPLOAD", "/avatar"],
    ]);
  });
});

describe("message records from the service", () => {
  const good = { id: "m1", conversationId: "c", seq: 1, from: "ann", kind: "text", body: "hi", data: {}, createdAt: 1, extra: "kept" };
  const { data: _data, ...withoutData } = good;
  const bad: [string, unknown][] = [
    ["without data", withoutData],
    ["with data null", { ...good, data: null }],
    ["with data a list", { ...good, data: [] }],
    ["without an id", { ...good, id: undefined }],
    ["with a seq that is text", { ...good, seq: "1" }],
    ["with a body that is not text", { ...good, body: null }],
    ["that is null", null],
  ];

  it("a history page keeps its good lines and skips the others", async () => {
    const { transport } = transportAnswering(async () => ({ status: 200, data: { messages: [bad[0]![1], good, ...bad.map(([, b]) => b)], hasMore: true } }));
    await expect(createMessengerApi(transport).history("ann")).resolves.toEqual({ messages: [good], hasMore: true });
  });

  it.each(bad)("a send answered with a line %s fails retryable, as a missing line would", async (_name, message) => {
    const { transport } = transportAnswering(async () => ({ status: 201, data: { message } }));
    const error = await failure(createMessengerApi(transport).send("m1", "ann", { kind: "text", body: "hi" }));
    expect([error.message, error.status, error.retryable]).toEqual(["Something went wrong (201)", 201, true]);
  });
});
