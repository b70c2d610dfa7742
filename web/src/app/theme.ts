// The colour theme: the page's `theme` parameter for good, otherwise the system's scheme, followed live.
// Two observers tell the system's scheme: the shell (the window's theme, which follows the desktop's
// colour-scheme setting; the web engine of Qt 6.4 does not follow that setting once it runs) and the
// engine's own media query. The system prefers dark when either of them says dark.
import { bridge } from "../native/bridge";
import { inShell } from "./desktop";

export type Theme = "light" | "dark" | "vanilla";

const themes: readonly string[] = ["light", "dark", "vanilla"];

/** The event a page hears when its window's theme changes; its payload is the new theme. */
export const themeChangedEvent = "window-theme-changed";

/** The window's theme as the shell tells it ("dark" or "light"): as the document started, now, and at each change. */
export interface WindowTheme {
  /** The theme the shell gave the document at its start, before any script of the page ran. */
  atStart?: unknown;
  current(): Promise<unknown>;
  listen(callback: (theme: unknown) => void): () => void;
}

/** The theme of the window this page runs in; none outside the desktop shell. */
export function shellWindowTheme(): WindowTheme | null {
  if (!inShell()) return null;
  const native = bridge();
  return {
    atStart: native.theme,
    current: () => native.invoke("plugin:window|theme", {}),
    listen: (callback) => native.listen(themeChangedEvent, callback),
  };
}

export function applyTheme(
  search: string = location.search,
  root: HTMLElement = document.documentElement,
  windowTheme: WindowTheme | null = shellWindowTheme(),
): () => void {
  const asked = new URLSearchParams(search).get("theme");
  if (asked !== null && themes.includes(asked)) {
    root.dataset.theme = asked;
    return () => {};
  }
  const query = matchMedia("(prefers-color-scheme: dark)");
  // The theme the document started with is there at once, so the page's first frame is drawn in it.
  let windowDark = windowTheme?.atStart === "dark";
  let following = true;
  // A change heard is at least as new as the answer to the question asked at start.
  let changeHeard = false;
  const follow = () => {
    root.dataset.theme = windowDark || query.matches ? "dark" : "light";
  };
  const take = (theme: unknown) => {
    if (!following) return;
    windowDark = theme === "dark";
    follow();
  };
  follow();
  query.addEventListener("change", follow);
  const unlisten = windowTheme?.listen((theme) => {
    changeHeard = true;
    take(theme);
  });
  windowTheme?.current().then(
    (theme) => {
      if (!changeHeard) take(theme);
    },
    () => {},
  );
  return () => {
    following = false;
    query.removeEventListener("change", follow);
    unlisten?.();
  };
}
