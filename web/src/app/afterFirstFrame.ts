// A page whose HTML holds its first frame starts its script once that frame is on the screen: the
// frame is drawn before the script takes the page's thread, not after. A page that is not shown gets
// no frames, so it starts at once; a frame that is slow to come does not hold the page back long.
const longestWaitMs = 100;

/** Runs `start` once, just after the page's first frame has been drawn (or at once in a hidden page). */
export function afterFirstFrame(start: () => void, doc: Document = document): void {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    clearTimeout(fallback);
    start();
  };
  const fallback = setTimeout(once, longestWaitMs);
  if (doc.visibilityState === "hidden") {
    once();
    return;
  }
  // A frame's callbacks run just before it is drawn; a task queued from there runs once it is.
  requestAnimationFrame(() => setTimeout(once, 0));
}
