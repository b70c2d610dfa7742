// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installStyleSheet } from "./styleSheetFixture";

let remove: () => void;
beforeEach(() => {
  remove = installStyleSheet();
});
afterEach(() => {
  remove();
  document.documentElement.removeAttribute("data-theme");
  document.body.replaceChildren();
});

function palette(theme: string | null, className: string) {
  if (theme) document.documentElement.setAttribute("data-theme", theme);
  const element = document.createElement("div");
  element.className = className;
  document.body.append(element);
  const style = getComputedStyle(element);
  return ["--vm-body", "--vm-text", "--vm-title-1", "--vm-frame"].map((name) => style.getPropertyValue(name).trim());
}

const light = ["#fff", "#1b1726", "#9b63e8", "#3b1a78"];
const dark = ["#1d1a24", "#ececf2", "#7b4bc4", "#120a24"];

describe("themes", () => {
  it.each([
    [null, "vm-root", light],
    ["light", "vm-root", light],
    ["vanilla", "vm-root", light],
    ["dark", "vm-root", dark],
    // Menus and tooltips are drawn in layers outside the page's root and follow the theme too.
    ["dark", "vm-root vm-menu", dark],
    ["dark", "vm-root vm-tip-layer", dark],
    ["vanilla", "vm-root vm-menu", light],
  ])("theme %s gives %s its palette", (theme, className, expected) => {
    expect(palette(theme, className)).toEqual(expected);
  });

  it("leaves the window's own background showing until the page has its theme", () => {
    expect(getComputedStyle(document.documentElement).getPropertyValue("background")).toBe("");
    for (const theme of ["light", "dark", "vanilla"]) {
      document.documentElement.setAttribute("data-theme", theme);
      expect(getComputedStyle(document.documentElement).getPropertyValue("background"), theme).toBe("var(--vm-panel)");
    }
  });

  it("colours the document behind the frame by the theme", () => {
    document.documentElement.setAttribute("data-theme", "dark");
    expect(getComputedStyle(document.documentElement).getPropertyValue("--vm-panel").trim()).toBe("#25212f");
    document.documentElement.setAttribute("data-theme", "vanilla");
    expect(getComputedStyle(document.documentElement).getPropertyValue("--vm-panel").trim()).toBe("#f4f1fb");
  });
});
