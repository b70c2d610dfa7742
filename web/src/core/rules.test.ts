import { describe, expect, it } from "vitest";
import { handleKey, isUuid, labelKey, parseAlias } from "./handles";
import { canBuzz, cacheLines, isQuietCallRecord, keepNewest, mergeFirstPage, mergeLines, messagePreview, noteSeq, oldestSeq, orderLines } from "./lines";
import { coinState, idleAge, offlinePresence, samePresence, statusLine, type Presence } from "./presence";
import type { Message } from "./records";
import { cleanMessageText, codePointLength, cutCodeUnits } from "./text";
import { defaultTextStyle, parseTextStyle } from "./textStyle";

function line(id: string, seq: number, extra: Partial<Message> = {}): Message {
  return { id, conversationId: "c", seq, from: "ann", kind: "text", body: id, data: {}, createdAt: 0, ...extra };
}

describe("handles", () => {
  it.each([
    [" Ann.B ", "ann.b", "ann_2e_b"],
    ["x_y", "x_y", "x_5f_y"],
    ["a b", "a b", "a_20_b"],
    ["ZOË", "zoë", "zo_eb_"],
    ["😀", "😀", "_1f600_"],
    ["bob42", "bob42", "bob42"],
  ])("%j has key %j and label key %j", (handle, key, label) => {
    expect(handleKey(handle)).toBe(key);
    expect(labelKey(handle)).toBe(label);
  });

  it("labels a conversation with the label key", () => {
    expect(`chat-${labelKey(" Ann.B ")}`).toBe("chat-ann_2e_b");
  });

  it.each([
    ["ann@work", { peer: "ann", alias: "work" }],
    ["@work", undefined],
    ["ann@", undefined],
    ["a@b@c", undefined],
    ["ann", undefined],
    ["a@b", { peer: "a", alias: "b" }],
  ])("parseAlias(%j)", (text, expected) => {
    expect(parseAlias(text)).toEqual(expected);
  });

  it.each([
    ["01890a5d-ac96-774b-bcce-b302099a8057", true],
    ["01890A5D-AC96-774B-BCCE-B302099A8057", true],
    ["00000000-0000-0000-0000-000000000000", true],
    ["ffffffff-ffff-ffff-ffff-ffffffffffff", true],
    ["01890a5d-ac96-974b-bcce-b302099a8057", false],
    ["01890a5d-ac96-774b-ccce-b302099a8057", false],
    ["01890a5dac96774bbcceb302099a8057", false],
  ])("isUuid(%j) is %j", (text, ok) => {
    expect(isUuid(text)).toBe(ok);
  });
});

describe("message text", () => {
  it.each([
    ["only blanks, tabs and invisibles", " \t\u200b\u00ad \t", ""],
    ["CR LF runs of five become three LFs", "a\r\n\r\n\r\n\r\n\r\nb", "a\n\n\nb"],
    ["lone CR is a line end", "a\rb", "a\nb"],
    ["tab becomes four blanks inside a line", "a\tb", "a    b"],
    ["trailing blanks and no-break spaces of each line go", "a \u00a0\nb  ", "a\nb"],
    ["five combining accents keep two", "x\u0301\u0302\u0303\u0304\u0305", "x\u0301\u0302"],
    ["zero-width joiner inside an emoji stays", "👩\u200d💻", "👩\u200d💻"],
    ["zero-width space goes", "a\u200bb", "ab"],
    ["tag characters go", "a\u{E0041}b", "ab"],
    ["NFC", "e\u0301", "é"],
    ["bidi overrides go", "\u202eabc", "abc"],
  ])("%s", (_name, input, expected) => {
    expect(cleanMessageText(input)).toBe(expected);
  });

  it("counts code points, not UTF-16 units", () => {
    expect(codePointLength("😀".repeat(2000))).toBe(2000);
    expect(codePointLength("abc")).toBe(3);
    expect(codePointLength("")).toBe(0);
  });

  it.each([
    ["fits", "abc", 5, "abc"],
    ["cut between units", "abcdef", 3, "abc"],
    ["never inside a pair", "ab😀c", 3, "ab"],
    ["after a whole pair", "ab😀c", 4, "ab😀"],
  ])("cutCodeUnits: %s", (_name, text, units, expected) => {
    expect(cutCodeUnits(text, units)).toBe(expected);
  });
});

describe("presence", () => {
  const online: Presence = { online: true, status: "available", text: "", busy: false, idleSince: null };
  it.each<[string, Presence, string, string]>([
    ["offline", offlinePresence, "offline", ""],
    ["online", online, "online", ""],
    ["busy", { ...online, status: "lunch", busy: true }, "busy", "Out to Lunch"],
    ["idle wins over busy", { ...online, busy: true, idleSince: 5 }, "idle", ""],
    ["custom text", { ...online, status: "custom", text: "coding" }, "online", "coding"],
    ["offline custom shows nothing", { ...offlinePresence, status: "custom", text: "x" }, "offline", ""],
  ])("%s", (_name, presence, coin, status) => {
    expect(coinState(presence)).toBe(coin);
    expect(statusLine(presence)).toBe(status);
  });

  it.each([
    [59_000, "1m"],
    [0, "1m"],
    [150_000, "2m"],
    [90 * 60_000, "1h"],
    [23 * 3_600_000 + 59 * 60_000, "23h"],
    [49 * 3_600_000, "2d"],
  ])("idleAge after %i ms is %s", (elapsed, text) => {
    expect(idleAge(1_000_000, 1_000_000 + elapsed)).toBe(text);
  });

  it("samePresence counts an absent calls flag as false", () => {
    expect(samePresence(online, { ...online, calls: false })).toBe(true);
    expect(samePresence(online, { ...online, calls: true })).toBe(false);
    expect(samePresence(online, { ...online, idleSince: 1 })).toBe(false);
  });
});

describe("lines", () => {
  it("orders confirmed lines by seq, then pending sends as added", () => {
    const merged = mergeLines([line("p1", 0), line("b", 2)], [line("a", 1), line("p2", 0)]);
    expect(merged.map((l) => l.id)).toEqual(["a", "b", "p1", "p2"]);
  });

  it("a pending copy never replaces the confirmed one", () => {
    const merged = mergeLines([line("m", 3, { body: "confirmed" })], [line("m", 0, { body: "pending", pending: "sending" })]);
    expect(merged).toEqual([line("m", 3, { body: "confirmed" })]);
  });

  it("the confirmed copy replaces the pending one and keeps its local picture", () => {
    const picture = { id: "p", width: 1, height: 1, animated: false };
    const pending = line("m", 0, { kind: "image", pending: "sending", data: { picture: { ...picture, local: "blob:x" } } });
    const merged = mergeLines([pending, line("n", 0)], [line("m", 4, { kind: "image", data: { picture } })]);
    expect(merged.map((l) => l.id)).toEqual(["m", "n"]);
    expect(merged[0]!.seq).toBe(4);
    expect(merged[0]!.data.picture?.local).toBe("blob:x");
    expect(merged[0]!.pending).toBeUndefined();
  });

  it("a replaced pending line keeps its place among pending lines", () => {
    const merged = mergeLines([line("p1", 0), line("p2", 0)], [line("p1", 0, { pending: "failed" })]);
    expect(merged.map((l) => [l.id, l.pending])).toEqual([
      ["p1", "failed"],
      ["p2", undefined],
    ]);
  });

  it.each<[string, Message[], string[]]>([
    [
      "a failed send goes where it was written, among the lines before and after it",
      [line("a", 1, { createdAt: 10 }), line("p", 0, { createdAt: 25, pending: "sending" }), line("c", 3, { createdAt: 30 }), line("old", 0, { createdAt: 20, pending: "failed" }), line("b", 2, { createdAt: 20 })],
      ["a", "b", "old", "c", "p"],
    ],
    [
      "failed sends by when they were written, those after every line before the lines being sent",
      [line("late", 0, { createdAt: 50, pending: "failed" }), line("p", 0, { createdAt: 5, pending: "sending" }), line("early", 0, { createdAt: 5, pending: "failed" }), line("a", 1, { createdAt: 10 })],
      ["early", "a", "late", "p"],
    ],
  ])("orderLines: %s", (_name, lines, expected) => expect(orderLines(lines).map((l) => l.id)).toEqual(expected));

  it.each<[string, Message[], number, string[], boolean]>([
    ["no more than n: every line, nothing to load again", [line("a", 1), line("b", 2)], 2, ["a", "b"], false],
    ["the oldest confirmed lines go first, to be loaded again", [line("a", 1), line("n", 1.5, { note: "info" }), line("b", 2), line("c", 3)], 2, ["b", "c"], true],
    ["lines not sent, or failed, always stay", [line("f", 0, { pending: "failed" }), line("a", 1), line("b", 2), line("p", 0, { pending: "sending" })], 2, ["f", "p"], true],
    ["notes alone let go: nothing to load again", [line("n", 0.5, { note: "info" }), line("a", 1)], 1, ["a"], false],
  ])("keepNewest: %s", (_name, lines, n, kept, cut) => {
    const newest = keepNewest(lines, n);
    expect([newest.lines.map((l) => l.id), newest.cut]).toEqual([kept, cut]);
  });

  it.each([
    ["first note after 1..7", [1, 2, 3, 4, 5, 6, 7], 7.5],
    ["second note", [1, 7, 7.5], 7.75],
    ["third note", [1, 7, 7.5, 7.75], 7.875],
    ["no lines", [], 0.5],
  ])("noteSeq: %s", (_name, seqs, expected) => {
    expect(noteSeq(seqs.map((s, i) => line(`l${i}`, s)))).toBe(expected);
  });

  it("oldestSeq skips notes and pending lines", () => {
    expect(oldestSeq([line("n", 0.5), line("a", 3), line("p", 0)])).toBe(3);
    expect(oldestSeq([line("p", 0)])).toBeUndefined();
  });

  it("mergeFirstPage removes restored lines the service no longer has within the page's range", () => {
    const existing = [line("old", 2), line("kept", 5), line("gone", 6), line("note", 6.5, { note: "info" }), line("p", 0)];
    const page = [line("kept", 5), line("new", 7)];
    expect(mergeFirstPage(existing, page, true).map((l) => l.id)).toEqual(["old", "kept", "note", "new", "p"]);
    // Without more pages the page is the whole history: everything kept below it goes too.
    expect(mergeFirstPage(existing, page, false).map((l) => l.id)).toEqual(["kept", "note", "new", "p"]);
  });

  it("mergeFirstPage of an empty page without more drops every kept line", () => {
    const existing = [line("a", 1), line("note", 1.5, { note: "info" }), line("p", 0)];
    expect(mergeFirstPage(existing, [], false).map((l) => l.id)).toEqual(["note", "p"]);
    expect(mergeFirstPage(existing, [], true).map((l) => l.id)).toEqual(["a", "note", "p"]);
  });

  it("cacheLines keeps confirmed lines without local fields, the last n", () => {
    const picture = { id: "p", width: 1, height: 1, animated: false, local: "blob:x" };
    const lines = [
      line("a", 1, { offline: true }),
      line("b", 2, { kind: "image", data: { picture } }),
      line("n", 2.5, { note: "info" }),
      line("p", 0, { pending: "sending" }),
    ];
    const cached = cacheLines(lines, 200);
    expect(cached.map((l) => l.id)).toEqual(["a", "b"]);
    expect(cached[0]).not.toHaveProperty("offline");
    expect(cached[1]!.data.picture).toEqual({ id: "p", width: 1, height: 1, animated: false });
    expect(cacheLines(lines, 1).map((l) => l.id)).toEqual(["b"]);
  });

  it.each<[string, Partial<Message>, string]>([
    ["text collapses white space", { body: "a \n\t b" }, "a b"],
    ["long text is cut at 120 units", { body: "x".repeat(130) }, "x".repeat(120)],
    ["a cut never splits a surrogate pair", { body: "x".repeat(119) + "😀" }, "x".repeat(119)],
    ["buzz", { kind: "buzz", body: "" }, "BUZZ!!!"],
    ["picture without caption", { kind: "image", body: "" }, "sent a picture"],
    ["picture caption cut at 100", { kind: "image", body: "y".repeat(150) }, `sent a picture: ${"y".repeat(100)}`],
    ["missed video call", { kind: "call", data: { call: { outcome: "missed", video: true } } }, "Missed webcam call"],
    ["missed voice call", { kind: "call", data: { call: { outcome: "missed", video: false } } }, "Missed voice call"],
    ["completed video call", { kind: "call", data: { call: { outcome: "ended", video: true } } }, "Webcam call"],
    ["call without data", { kind: "call" }, "Voice call"],
    ["unknown kind", { kind: "sticker" }, "sent a message this version can't show"],
  ])("messagePreview: %s", (_name, fields, expected) => {
    expect(messagePreview(line("m", 1, fields))).toBe(expected);
  });

  it("quiet call records: any call but a missed one", () => {
    expect(isQuietCallRecord(line("c", 1, { kind: "call" }))).toBe(true);
    expect(isQuietCallRecord(line("c", 1, { kind: "call", data: { call: { outcome: "missed", video: false } } }))).toBe(false);
    expect(isQuietCallRecord(line("t", 1))).toBe(false);
  });

  it("canBuzz allows one BUZZ per ten seconds", () => {
    expect(canBuzz(undefined, 5)).toBe(true);
    expect(canBuzz(1000, 10_999)).toBe(false);
    expect(canBuzz(1000, 11_000)).toBe(true);
  });
});

describe("parseTextStyle", () => {
  const good = { font: "georgia", size: 12, color: "navy", bold: true, italic: false, underline: true };
  it.each([
    ["a valid style", good, good],
    ["extra keys are dropped", { ...good, shadow: true }, good],
    ["size 19 gives the default", { ...good, size: 19 }, defaultTextStyle],
    ["size 7 gives the default", { ...good, size: 7 }, defaultTextStyle],
    ["fractional size gives the default", { ...good, size: 10.5 }, defaultTextStyle],
    ["unknown colour gives the default", { ...good, color: "mauve" }, defaultTextStyle],
    ["unknown font gives the default", { ...good, font: "papyrus" }, defaultTextStyle],
    ["a missing flag gives the default", { ...good, bold: undefined }, defaultTextStyle],
    ["not a record", "bold", defaultTextStyle],
    ["null", null, defaultTextStyle],
  ])("%s", (_name, value, expected) => {
    expect(parseTextStyle(value)).toEqual(expected);
  });
});
