// Tells when an element is on screen, for the emoticons of a conversation's lines: they play their
// few turns when the reader gets to them, not out of sight (an older page lands above the reader,
// a line may come while the reader is up the log or the window hidden), where each of their frames
// would lay out the whole log for nothing. A line that leaves the screen before its emoticons are
// done has them start again when it comes back; one that leaves with them done is no longer
// watched. Every waiting line of a page is watched by one observer.

interface Watched {
  show: (on: boolean) => void;
  on: boolean;
}

const watched = new Map<Element, Watched>();
let observer: IntersectionObserver | undefined;

function watcher(): IntersectionObserver {
  observer ??= new IntersectionObserver((entries) => {
    for (const { target, isIntersecting } of entries) {
      const entry = watched.get(target);
      if (!entry || entry.on === isIntersecting) continue;
      if (!isIntersecting && target.getAnimations({ subtree: true }).length === 0) {
        forget(target);
        continue;
      }
      entry.on = isIntersecting;
      entry.show(isIntersecting);
    }
  });
  return observer;
}

function forget(element: Element) {
  watched.delete(element);
  observer?.unobserve(element);
}

/**
 * Calls `show(true)` when `element` comes on screen (at once where the engine cannot tell), and
 * `show(false)` when it leaves with motions still running in it; it is watched until it leaves with
 * none. Answers a function that stops watching.
 */
export function whileShown(element: Element, show: (on: boolean) => void): () => void {
  if (typeof IntersectionObserver === "undefined") {
    show(true);
    return () => {};
  }
  const entry = { show, on: false };
  watched.set(element, entry);
  watcher().observe(element);
  return () => {
    if (watched.get(element) === entry) forget(element);
  };
}
