import { describe, expect, it } from "vitest";
import { createDraft, shapeOf } from "./draft";

describe("the draft's shape", () => {
  it.each([
    ["", true, 0],
    [" \t\n\u00a0\u2003\u3000\ufeff", true, 0],
    [" x ", false, 0],
    ["x".repeat(2000), false, 0],
    ["x".repeat(2001), false, 1],
    // Emoji are two code units and one code point each.
    ["😀".repeat(2000), false, 0],
    ["😀".repeat(2003), false, 3],
    [" ".repeat(2005), true, 5],
  ])("of %j is blank %s and over by %i", (text, blank, overBy) => {
    expect(shapeOf(text)).toEqual({ blank, overBy });
    // Blank is exactly what trimming leaves empty.
    expect(shapeOf(text).blank).toBe(text.trim() === "");
  });

  it("tells its listeners only when the text fills, empties or moves over the limit", () => {
    const draft = createDraft();
    const heard: string[] = [];
    const stop = draft.subscribe(() => heard.push(JSON.stringify(draft.shape())));
    for (const text of ["h", "he", "hel", "hel ", "   ", "", "", "x".repeat(2001), "x".repeat(2002), "x".repeat(2002), "ok"]) draft.note(text);
    expect(heard).toEqual([
      '{"blank":false,"overBy":0}',
      '{"blank":true,"overBy":0}',
      '{"blank":false,"overBy":1}',
      '{"blank":false,"overBy":2}',
      '{"blank":false,"overBy":0}',
    ]);
    const before = draft.shape();
    draft.note("still ok");
    expect(draft.shape()).toBe(before);
    stop();
    draft.note("");
    expect(heard).toHaveLength(5);
  });
});
