// Links in a page never navigate the window: the window shows our own pages only.

/** Stops clicks on external links from navigating the window; `open` receives the address. */
export function interceptLinks(root: Document, open: (href: string) => void): () => void {
  function onClick(event: MouseEvent) {
    const anchor = (event.target as Element | null)?.closest?.("a[href]");
    if (!(anchor instanceof HTMLAnchorElement)) return;
    const href = anchor.href;
    if (!/^https?:/i.test(href)) return;
    event.preventDefault();
    open(href);
  }
  root.addEventListener("click", onClick);
  return () => root.removeEventListener("click", onClick);
}
