// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { interceptLinks } from "./links";
import { fakeMediaQueries } from "./testPage";
import { applyTheme, themeChangedEvent, type WindowTheme } from "./theme";

const dark = "(prefers-color-scheme: dark)";

/**
 * The window's theme as a shell would tell it: the theme the document started with (none unless
 * given), the answer at start (held until `answer`), and changes.
 */
function fakeWindowTheme(atStart?: unknown) {
  const callbacks = new Set<(theme: unknown) => void>();
  let settle: { resolve: (theme: unknown) => void; reject: (error: unknown) => void } | null = null;
  const asked = new Promise<unknown>((resolve, reject) => {
    settle = { resolve, reject };
  });
  const source: WindowTheme = {
    ...(atStart === undefined ? {} : { atStart }),
    current: () => asked,
    listen: (callback) => {
      callbacks.add(callback);
      return () => callbacks.delete(callback);
    },
  };
  return {
    source,
    answer: async (theme: unknown) => {
      settle!.resolve(theme);
      await asked;
    },
    refuse: async () => {
      settle!.reject(new Error("Command plugin:window|theme not allowed by ACL"));
      await asked.catch(() => {});
    },
    change: (theme: unknown) => {
      for (const callback of [...callbacks]) callback(theme);
    },
    listeners: () => callbacks.size,
  };
}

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

describe("the theme of a page in a window of the desktop", () => {
  afterEach(() => {
    delete window.__vorn;
  });

  it.each([
    ["a dark desktop at start makes the page dark", "dark", false, "dark"],
    ["a light desktop at start keeps it light", "light", false, "light"],
    ["a light desktop under an engine that prefers dark keeps it dark", "light", true, "dark"],
    ["a dark desktop under an engine that prefers dark keeps it dark", "dark", true, "dark"],
    ["an answer that is no theme keeps it light", 7, false, "light"],
  ])("%s", async (_, told, engineDark, expected) => {
    fakeMediaQueries({ [dark]: engineDark });
    const root = document.createElement("html");
    const window = fakeWindowTheme();
    applyTheme("", root, window.source);
    expect(root.dataset.theme).toBe(engineDark ? "dark" : "light");
    await window.answer(told);
    expect(root.dataset.theme).toBe(expected);
  });

  it.each([
    ["a document started dark is dark at once", "dark", false, "dark", "dark", "dark"],
    ["a document started dark turns light when the shell since tells light", "dark", false, "dark", "light", "light"],
    ["a document started light under an engine that prefers dark is dark", "light", true, "dark", "light", "dark"],
    ["a document started with no theme (an older shell) waits for the answer", undefined, false, "light", "dark", "dark"],
  ])("%s", async (_, atStart, engineDark, atOnce, told, expected) => {
    fakeMediaQueries({ [dark]: engineDark });
    const root = document.createElement("html");
    const window = fakeWindowTheme(atStart);
    applyTheme("", root, window.source);
    // Before any answer: what the page's first frame is drawn with.
    expect(root.dataset.theme).toBe(atOnce);
    await window.answer(told);
    expect(root.dataset.theme).toBe(expected);
  });

  it("keeps the engine's scheme when the shell refuses to tell", async () => {
    fakeMediaQueries({ [dark]: true });
    const root = document.createElement("html");
    const window = fakeWindowTheme();
    applyTheme("", root, window.source);
    await window.refuse();
    expect(root.dataset.theme).toBe("dark");
  });

  it("follows the desktop from light to dark and back without a reload, until stopped", async () => {
    const media = fakeMediaQueries({ [dark]: false });
    const root = document.createElement("html");
    const window = fakeWindowTheme();
    const stop = applyTheme("", root, window.source);
    await window.answer("light");
    const seen = [root.dataset.theme];
    for (const theme of ["dark", "light", "dark"]) {
      window.change(theme);
      seen.push(root.dataset.theme);
    }
    expect(seen).toEqual(["light", "dark", "light", "dark"]);
    // The engine's own preference still counts beside the desktop's.
    window.change("light");
    media.set(dark, true);
    expect(root.dataset.theme).toBe("dark");
    media.set(dark, false);
    expect(root.dataset.theme).toBe("light");
    stop();
    window.change("dark");
    expect(root.dataset.theme).toBe("light");
    expect(window.listeners()).toBe(0);
    expect(media.listenerCount(dark)).toBe(0);
  });

  it("takes a change heard before the answer to its first question over that answer", async () => {
    fakeMediaQueries({ [dark]: false });
    const root = document.createElement("html");
    const window = fakeWindowTheme();
    applyTheme("", root, window.source);
    window.change("dark");
    await window.answer("light");
    expect(root.dataset.theme).toBe("dark");
  });

  it("keeps the page's theme parameter whatever the desktop does, and does not ask it", async () => {
    fakeMediaQueries({ [dark]: false });
    const root = document.createElement("html");
    const window = fakeWindowTheme();
    const current = vi.spyOn(window.source, "current");
    applyTheme("?theme=vanilla", root, window.source);
    window.change("dark");
    await window.answer("dark");
    expect(root.dataset.theme).toBe("vanilla");
    expect(current).not.toHaveBeenCalled();
    expect(window.listeners()).toBe(0);
  });

  it("asks the shell for the window's theme and hears its changes inside the shell", async () => {
    fakeMediaQueries({ [dark]: false });
    const handlers = new Map<string, (payload: unknown) => void>();
    const invoke = vi.fn(async (cmd: string) => (cmd === "plugin:window|theme" ? "dark" : null));
    window.__vorn = {
      label: "chat-ann",
      invoke,
      listen: (event, handler) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
      emit: async () => {},
    };
    const root = document.createElement("html");
    const stop = applyTheme("", root);
    await vi.waitFor(() => expect(root.dataset.theme).toBe("dark"));
    expect(invoke).toHaveBeenCalledWith("plugin:window|theme", {});
    handlers.get(themeChangedEvent)?.("light");
    expect(root.dataset.theme).toBe("light");
    stop();
    expect(handlers.has(themeChangedEvent)).toBe(false);
  });
});

describe("the theme a document of the desktop's window starts with", () => {
  afterEach(() => {
    delete window.__vorn;
  });

  it("is the one the bridge was given at the document's start, before the shell answers anything", () => {
    fakeMediaQueries({ [dark]: false });
    window.__vorn = {
      label: "chat-ann",
      theme: "dark",
      invoke: () => new Promise(() => {}),
      listen: () => () => {},
      emit: async () => {},
    };
    const root = document.createElement("html");
    applyTheme("", root);
    expect(root.dataset.theme).toBe("dark");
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
