import { describe, expect, it } from "vitest";
import { foldHandle, isReservedHandle, validateHandle } from "./handleRules";

describe("wanted handles", () => {
  it.each<[string, string | null]>([
    ["ab", "too_short"],
    ["  ab  ", "too_short"],
    ["abc", null],
    ["a".repeat(32), null],
    ["a".repeat(33), "too_long"],
    ["a.bc", null],
    ["a_bc", null],
    ["a..b", "bad_punctuation"],
    ["a._b", "bad_punctuation"],
    ["abc.", "bad_punctuation"],
    ["abc_", "bad_punctuation"],
    ["1abc", "must_start_with_letter"],
    ["_abc", "must_start_with_letter"],
    ["ab-c", "bad_chars"],
    ["anné", "bad_chars"],
    ["ab c", "bad_chars"],
    ["Admin_2", "reserved"],
    ["j0hn_admin", "reserved"],
    ["lunch", null],
  ])("%j: %s", (text, problem) => {
    const check = validateHandle(text);
    if (problem === null) expect(check).toEqual({ ok: true, handle: text.trim(), key: text.trim().toLowerCase() });
    else expect(check).toMatchObject({ ok: false, problem });
  });

  it("names each problem in the form's words", () => {
    expect(validateHandle("ab")).toEqual({ ok: false, problem: "too_short", message: "At least 3 characters" });
    expect(validateHandle("ab-c")).toEqual({ ok: false, problem: "bad_chars", message: "Only letters a–z, digits, dots and underscores" });
    expect(validateHandle("support")).toEqual({ ok: false, problem: "reserved", message: "That ID is reserved" });
  });

  it.each<[string, string]>([
    ["Admin_2", "admin"],
    ["j0hn_admin", "johnadmin"],
    [" V.0.R.N ", "vorn"],
    ["b0b.1337", "bob"],
    ["t3st_2689", "test"],
    ["x2689y", "x2689y"],
    ["s4m_5", "sam"],
    ["a1b3c4d5e7x2", "aibecadsetx"],
  ])("folds %j to %j", (text, folded) => {
    expect(foldHandle(text)).toBe(folded);
  });

  it.each<[string, boolean]>([
    ["admin", true],
    ["admin_2", true],
    ["4dm1n", true],
    ["support_desk", true],
    ["the_moderator", true],
    ["my_vorn_id", true],
    ["v0rnfan", true],
    ["vyr", true],
    ["globacorp", true],
    ["gl0bacorp", true],
    ["kestrel", false],
    ["k3strel", true],
    ["kestrel_1", true],
    ["k.estrel", true],
    ["lunch", false],
    ["annie", false],
    ["madmind", false],
  ])("reserved %j: %s", (key, reserved) => {
    expect(isReservedHandle(key)).toBe(reserved);
  });
});
