import { describe, expect, it } from "vitest";
import type { Bus } from "../app/bus";
import type { JsonValue } from "../core/records";
import { defer, settle } from "../core/testkit";
import { answerSaves, createLeaving } from "./leaving";

const line = { id: "l1", peer: "bob", kind: "text" as const, text: "hello", at: 5 };

function leavingWith(unsent = [line], unsaved: JsonValue[] = []) {
  const steps: string[] = [];
  const written = defer<void>();
  const bus: Bus = { post: (message: JsonValue) => void steps.push(`post ${JSON.stringify(message)}`), listen: () => () => {} };
  const leaving = createLeaving({
    peer: "bob",
    bus,
    persist: () => {
      steps.push("persist");
      return written.promise;
    },
    unsaved: () => unsaved,
    unsent: () => unsent,
    close: () => void steps.push("close"),
    writeDeadlineMs: 50,
  });
  return { leaving, steps, written };
}

describe("a conversation window going", () => {
  it("closed by the user: its queue is written before the buddy list is told to take it over, then it closes", async () => {
    const { leaving, steps, written } = leavingWith();
    const going = leaving.closedByUser();
    expect(steps).toEqual(["persist"]);
    written.resolve();
    await going;
    expect(steps).toEqual(["persist", `post {"t":"closed","peer":"bob"}`, "close"]);
  });

  it("closed on a full disk: the sends its write could not store go to the buddy list in memory with the close", async () => {
    const send = { id: "l1", peer: "bob", content: { kind: "text", body: "hello" }, firstAt: 5, line: { id: "l1" } };
    const { leaving, steps, written } = leavingWith([line], [send]);
    const going = leaving.closedByUser();
    written.resolve();
    await going;
    expect(steps).toEqual(["persist", `post ${JSON.stringify({ t: "closed", peer: "bob", sends: [send] })}`, "close"]);
  });

  it("a write that never answers holds the close back only until the deadline", async () => {
    const { leaving, steps } = leavingWith();
    await leaving.closedByUser();
    expect(steps).toEqual(["persist", `post {"t":"closed","peer":"bob"}`, "close"]);
  });

  it("closed by the session's end: nothing is written, the lines not sent go to the buddy list in memory, once", async () => {
    const { leaving, steps } = leavingWith();
    leaving.signedOut();
    leaving.signedOut();
    await leaving.closedByUser();
    expect(steps).toEqual([`post {"t":"unsent","peer":"bob","lines":[{"id":"l1","kind":"text","text":"hello","at":5}]}`, "close"]);
  });

  it("closed by a sign-out with nothing unsent: it only closes", () => {
    const { leaving, steps } = leavingWith([]);
    leaving.signedOut();
    expect(steps).toEqual(["close"]);
  });
});

describe("a conversation window asked to save before the application ends", () => {
  it("writes its queue first, then answers with its sends and whether they are stored; other messages are left alone", async () => {
    const steps: string[] = [];
    let deliver: ((message: JsonValue, sender: { label: string | null }) => void) | undefined;
    const bus: Bus = { post: (message) => void steps.push(`post ${JSON.stringify(message)}`), listen: (callback) => ((deliver = callback), () => {}) };
    const written = defer<void>();
    answerSaves({
      peer: "bob",
      bus,
      persist: () => (steps.push("persist"), written.promise),
      kept: () => ({ ids: ["l1"], saved: false }),
    });
    deliver!({ t: "save", id: "s1" }, { label: "chat-ann" });
    deliver!({ t: "open", peer: "bob", focus: true }, { label: "buddy-list" });
    expect(steps).toEqual([]);
    deliver!({ t: "save", id: "s1" }, { label: "buddy-list" });
    expect(steps).toEqual(["persist"]);
    written.reject(new Error("channel"));
    await settle();
    expect(steps).toEqual(["persist", `post {"t":"saved","id":"s1","peer":"bob","ids":["l1"],"saved":false}`]);
  });
});
