import { describe, expect, it } from "vitest";
import { emoticonCodes, emoticonLooks, emoticons } from "../ui/emoticons";
import { isEmoticonOnly, isSafeLink, textDirection, tokenize, type TextToken } from "./tokenize";

const text = (value: string): TextToken => ({ t: "text", text: value });
const emo = (code: string, id: string): TextToken => ({ t: "emo", text: code, id });
const link = (shown: string, href = shown): TextToken => ({ t: "link", text: shown, href });

describe("the emoticon table", () => {
  it("holds 62 emoticons with 113 codes, none twice, each with a look", () => {
    expect(emoticons).toHaveLength(62);
    const codes = emoticons.flatMap((e) => e.codes);
    expect(codes).toHaveLength(113);
    expect(new Set(codes).size).toBe(113);
    expect(emoticonCodes).toHaveLength(113);
    for (const e of emoticons) expect(emoticonLooks[e.id], e.id).toBeDefined();
  });

  it("reads a bar as a bar and keeps the backslash of the two codes that start with one", () => {
    for (const code of [":|", ":-|", "|-)", "8-|", "(:|", "\\:D/", "\\m/"]) expect(codes()).toContain(code);
    expect(codes().filter((c) => c.includes("\\"))).toEqual(["\\:D/", "\\m/"]);
  });

  it("orders the codes longest first, codes of one length in table order", () => {
    const lengths = emoticonCodes.map((e) => e.code.length);
    expect(lengths).toEqual([...lengths].sort((a, b) => b - a));
    const fours = emoticonCodes.filter((e) => e.code.length === 4).map((e) => e.code);
    expect(fours.slice(0, 2)).toEqual([":+1:", ":-bd"]);
  });
});

function codes(): string[] {
  return emoticons.flatMap((e) => e.codes);
}

describe("tokenize", () => {
  it.each<[string, TextToken[]]>([
    ["see www.example.org).", [text("see "), link("www.example.org", "https://www.example.org"), text(").")]],
    ["(see http://example.com/a_(b))", [text("(see "), link("http://example.com/a_(b)"), text(")")]],
    ["go to https://a.example/x?y=1, then", [text("go to "), link("https://a.example/x?y=1"), text(", then")]],
    ["javascript:alert(1)", [text("javascript:alert(1)")]],
    ["https://:80/x", [text("https://:80/x")]],
    ["HTTP://EXAMPLE.COM", [link("HTTP://EXAMPLE.COM")]],
    [`http://example.com/${"a".repeat(4080)}`, [text(`http://example.com/${"a".repeat(4080)}`)]],
  ])("finds the links of %j", (input, tokens) => {
    expect(tokenize(input)).toEqual(tokens);
  });

  it.each<[string, TextToken[]]>([
    [":-)) :))", [emo(":-))", "laugh"), text(" "), emo(":))", "laugh")]],
    [":)))", [emo(":))", "laugh"), text(")")]],
    ["B-) okB-)", [emo("B-)", "cool"), text(" okB-)")]],
    ["ax( x(", [text("ax( "), emo("x(", "angry")]],
    [":/a :/ b", [text(":/a "), emo(":/", "confused"), text(" b")]],
    ["#:-S>:D<", [emo("#:-S", "whew"), emo(">:D<", "hug")]],
    ["\\:D/ \\m/ :| (:|", [emo("\\:D/", "dance"), text(" "), emo("\\m/", "rock"), text(" "), emo(":|", "straight"), text(" "), emo("(:|", "yawn")]],
    ["ok(y)", [text("ok(y)")]],
    // Letters and digits outside the basic plane are two text units and still letters.
    ["\u{1D400}(y) \u{20000}x( \u{1D7D9}B-)", [text("\u{1D400}(y) \u{20000}x( \u{1D7D9}B-)")]],
    ["\u{1F600}(y)", [text("\u{1F600}"), emo("(y)", "like")]],
  ])("matches the longest emoticon code in %j", (input, tokens) => {
    expect(tokenize(input)).toEqual(tokens);
  });

  it("leaves codes as text when emoticons are off, and never finds one inside a link", () => {
    expect(tokenize("hi :) x", { emoticons: false })).toEqual([text("hi :) x")]);
    expect(tokenize("http://a.example/:D :D")).toEqual([link("http://a.example/:D"), text(" "), emo(":D", "grin")]);
  });

  it.each<[string, boolean]>([
    [":D  (y)", true],
    [" <3 ", true],
    [":D see http://example.com", false],
    ["hello", false],
    ["", false],
  ])("calls %j a big line: %s", (input, big) => {
    expect(isEmoticonOnly(tokenize(input))).toBe(big);
  });
});

describe("isSafeLink", () => {
  it.each<[string, boolean]>([
    ["https://example.com", true],
    ["mailto:someone@example.com", true],
    ["ftp://files.example.com/a", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["not a url", false],
    [`https://example.com/${"a".repeat(4100)}`, false],
  ])("%j: %s", (url, safe) => expect(isSafeLink(url)).toBe(safe));
});

describe("textDirection", () => {
  it.each<[string, ReturnType<typeof textDirection>]>([
    ["שלום עולם", "rtl"],
    ["مرحبا", "rtl"],
    ["123 abc", "ltr"],
    ["12 34", undefined],
    ["", undefined],
    ["\uFEFFabc", "rtl"],
    ["\uFB1D", "rtl"],
    ["\uFE70x", "rtl"],
    ["abc שלום", "ltr"],
    ["Привет", "ltr"],
  ])("%j → %s", (input, direction) => expect(textDirection(input)).toBe(direction));
});
