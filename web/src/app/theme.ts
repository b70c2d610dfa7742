// The colour theme: the page's `theme` parameter for good, otherwise the system's scheme, followed live.
export type Theme = "light" | "dark" | "vanilla";

const themes: readonly string[] = ["light", "dark", "vanilla"];

export function applyTheme(search: string = location.search, root: HTMLElement = document.documentElement): () => void {
  const asked = new URLSearchParams(search).get("theme");
  if (asked !== null && themes.includes(asked)) {
    root.dataset.theme = asked;
    return () => {};
  }
  const query = matchMedia("(prefers-color-scheme: dark)");
  const follow = () => {
    root.dataset.theme = query.matches ? "dark" : "light";
  };
  follow();
  query.addEventListener("change", follow);
  return () => query.removeEventListener("change", follow);
}
