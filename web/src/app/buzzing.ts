// A BUZZ acts only while it is fresh: a window drawn again later with an old BUZZ time does not shake.
import { useEffect, useState, useSyncExternalStore } from "react";

export const buzzFreshMs = 2000;
export const buzzingMs = 720;

/** Whether a BUZZ at `buzzedAt` is fresh at `now`. */
export function isFreshBuzz(buzzedAt: number | undefined, now: number): boolean {
  return buzzedAt !== undefined && now - buzzedAt < buzzFreshMs;
}

/** True for 720 ms after `buzzedAt` changes to a fresh time (checked at the next animation frame). */
export function useBuzzing(buzzedAt: number | undefined, now: () => number = Date.now): boolean {
  const [buzzing, setBuzzing] = useState(false);
  useEffect(() => {
    if (buzzedAt === undefined) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      if (!isFreshBuzz(buzzedAt, now())) return;
      setBuzzing(true);
      timer = setTimeout(() => setBuzzing(false), buzzingMs);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
      setBuzzing(false);
    };
  }, [buzzedAt, now]);
  return buzzing;
}

const reducedMotionQuery = "(prefers-reduced-motion: reduce)";

function subscribeReducedMotion(onChange: () => void): () => void {
  if (typeof matchMedia !== "function") return () => {};
  const query = matchMedia(reducedMotionQuery);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

const readReducedMotion = () => typeof matchMedia === "function" && matchMedia(reducedMotionQuery).matches;

/** Whether the user's system asks for reduced motion, following changes of the setting at once. */
export function usePrefersReducedMotion(): boolean {
  return useSyncExternalStore(subscribeReducedMotion, readReducedMotion, () => false);
}
