import { describe, expect, it } from "vitest";
import { RowMemory, rowKey } from "./rowMemory";
import { pieces, rowOffsets, rowsMeeting, type Piece } from "./windowing";

describe("the rows drawn of a long list", () => {
  const offsets = rowOffsets([24, 24, 28, 24, 24]); // 0 24 48 76 100 124

  it("adds the heights up into each row's top and the end", () => {
    expect(offsets).toEqual([0, 24, 48, 76, 100, 124]);
    expect(rowOffsets([])).toEqual([0]);
  });

  it.each<[string, number, number, [number, number]]>([
    ["the band within one row", 30, 40, [1, 2]],
    ["a band from a row's top to the next row's top", 24, 48, [1, 2]],
    ["a band over row edges", 20, 80, [0, 4]],
    ["a band above the list", -100, 0, [0, 0]],
    ["a band reaching into the first row from above", -100, 1, [0, 1]],
    ["a band below the list", 124, 300, [0, 0]],
    ["a band past the end", 110, 300, [4, 5]],
    ["a band over the whole list", -50, 500, [0, 5]],
    ["an empty band", 50, 50, [0, 0]],
  ])("%s meets the rows it overlaps", (_, top, bottom, range) => {
    expect(rowsMeeting(offsets, top, bottom)).toEqual(range);
  });

  it("has no rows to meet in an empty group", () => {
    expect(rowsMeeting([0], -10, 10)).toEqual([0, 0]);
  });

  it.each<[string, [number, number], number[], Piece[]]>([
    ["the whole list", [0, 5], [], [{ rows: [0, 5] }]],
    ["a stretch in the middle", [1, 3], [], [{ gap: 24 }, { rows: [1, 3] }, { gap: 48 }]],
    ["nothing in view", [0, 0], [], [{ gap: 124 }]],
    ["nothing in view but the selected row", [0, 0], [3], [{ gap: 76 }, { rows: [3, 4] }, { gap: 24 }]],
    ["a selected row apart from the stretch", [0, 2], [4], [{ rows: [0, 2] }, { gap: 52 }, { rows: [4, 5] }]],
    ["a selected row next to the stretch", [0, 2], [2], [{ rows: [0, 3] }, { gap: 48 }]],
    ["a selected row inside the stretch", [1, 4], [2], [{ gap: 24 }, { rows: [1, 4] }, { gap: 24 }]],
    ["a selected row above the stretch", [3, 5], [0, -1, 9], [{ rows: [0, 1] }, { gap: 52 }, { rows: [3, 5] }]],
  ])("%s: rows and gaps that keep the list's height", (_, range, keep, want) => {
    const got = pieces(offsets, range, keep);
    expect(got).toEqual(want);
    const height = got.reduce((sum, piece) => sum + ("gap" in piece ? piece.gap : offsets[piece.rows[1]]! - offsets[piece.rows[0]]!), 0);
    expect(height).toBe(124);
  });
});

describe("what a row of the list remembers", () => {
  const row = (key: string, online: boolean) => ({ key: rowKey("Friends", key), online });

  it("flashes a contact who comes online after the row saw them offline, each time, and not one online from the start", () => {
    const memory = new RowMemory();
    memory.update([row("amy", true), row("bob", false)], 1000);
    expect(memory.marks(rowKey("Friends", "amy"))).toEqual({ shownAt: 1000, flashSince: null });
    expect(memory.marks(rowKey("Friends", "bob"))?.flashSince).toBeNull();
    memory.update([row("amy", true), row("bob", true)], 2000);
    expect(memory.marks(rowKey("Friends", "bob"))).toEqual({ shownAt: 1000, flashSince: 2000 });
    // A later drawing while still online keeps the flash's start.
    memory.update([row("amy", true), row("bob", true)], 3000);
    expect(memory.marks(rowKey("Friends", "bob"))?.flashSince).toBe(2000);
    memory.update([row("amy", false), row("bob", false)], 4000);
    memory.update([row("amy", true), row("bob", true)], 5000);
    expect(memory.marks(rowKey("Friends", "amy"))?.flashSince).toBe(5000);
    expect(memory.marks(rowKey("Friends", "bob"))?.flashSince).toBe(5000);
  });

  it("forgets a row that is no longer shown: shown again, it is a new row", () => {
    const memory = new RowMemory();
    memory.update([row("bob", false)], 1000);
    memory.update([], 2000); // filtered out, or its group collapsed
    memory.update([row("bob", true)], 3000);
    expect(memory.marks(rowKey("Friends", "bob"))).toEqual({ shownAt: 3000, flashSince: null });
    // The same contact in another group is another row.
    memory.update([row("bob", true), { key: rowKey("Work", "bob"), online: true }], 4000);
    expect(memory.marks(rowKey("Work", "bob"))?.shownAt).toBe(4000);
  });
});
