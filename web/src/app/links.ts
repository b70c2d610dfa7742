// Links to other sites open in the system browser; the window keeps showing our own page.

/** Inside the shell: a click on a link to another http(s) origin goes to `open` instead of navigating. */
export function interceptLinks(open: (url: string) => void, root: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    const target = event.target;
    const anchor = target instanceof Element ? target.closest("a[href]") : null;
    if (!(anchor instanceof HTMLAnchorElement)) return;
    let url: URL;
    try {
      url = new URL(anchor.href, root.baseURI);
    } catch {
      return;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    if (url.origin === new URL(root.baseURI).origin) return;
    event.preventDefault();
    open(url.href);
  };
  root.addEventListener("click", onClick, true);
  return () => root.removeEventListener("click", onClick, true);
}
