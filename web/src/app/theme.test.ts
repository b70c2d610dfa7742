// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { interceptLinks } from "./links";
import { fakeMediaQueries } from "./testPage";
import { applyTheme } from "./theme";

const dark = "(prefers-color-scheme: dark)";

describe("the theme", () => {
  it.each(["light", "dark", "vanilla"])("keeps the page's %s parameter whatever the system does", (theme) => {
    const media = fakeMediaQueries({ [dark]: theme !== "dark" });
    const root = document.createElement("html");
    applyTheme(`?theme=${theme}`, root);
    media.set(dark, theme === "dark");
    expect(root.dataset.theme).toBe(theme);
  });

  it("follows the system's scheme without a parameter, until stopped", () => {
    const media = fakeMediaQueries({ [dark]: true });
    const root = document.createElement("html");
    const stop = applyTheme("?theme=sepia", root);
    expect(root.dataset.theme).toBe("dark");
    media.set(dark, false);
    expect(root.dataset.theme).toBe("light");
    stop();
    media.set(dark, true);
    expect(root.dataset.theme).toBe("light");
    expect(media.listenerCount(dark)).toBe(0);
  });
});

describe("outside links", () => {
  let stop = () => {};
  afterEach(() => {
    stop();
    document.body.innerHTML = "";
  });

  it.each([
    ["another https site", "https://example.org/a?b=1", true],
    ["an http site", "http://example.org/", true],
    ["a link on the page's own origin", "/elsewhere", false],
    ["a mail address", "mailto:ann@example.org", false],
    ["a script", "javascript:void(0)", false],
  ])("%s: handed to the browser %s", (_, href, handed) => {
    const opened: string[] = [];
    stop = interceptLinks((url) => opened.push(url));
    document.body.innerHTML = `<a href="${href}"><span>go</span></a>`;
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    document.querySelector("span")!.dispatchEvent(click);
    expect(opened).toEqual(handed ? [new URL(href).href] : []);
    expect(click.defaultPrevented).toBe(handed);
  });
});
