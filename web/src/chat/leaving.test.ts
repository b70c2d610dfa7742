import { describe, expect, it } from "vitest";
import type { Bus } from "../app/bus";
import type { JsonValue } from "../core/records";
import { defer } from "../core/testkit";
import { createLeaving } from "./leaving";

const line = { id: "l1", peer: "bob", kind: "text" as const, text: "hello", at: 5 };

function leavingWith(unsent = [line]) {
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
