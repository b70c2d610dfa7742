import { readFileSync } from "node:fs";
import { join } from "node:path";

const sheet = readFileSync(join(import.meta.dirname, "styles.css"), "utf8").replace(/^@tailwind .*$/gm, "");

/**
 * Puts the page style sheet into the test document, without the utility base (which only the build
 * expands). With `reducedMotion` the reduced-motion rules apply as if the system asked for them.
 */
export function installStyleSheet({ reducedMotion = false } = {}): () => void {
  const reduced = /@media \(prefers-reduced-motion: reduce\)/g;
  if (reducedMotion && !reduced.test(sheet)) throw new Error("The style sheet has no reduced-motion rules");
  const style = document.createElement("style");
  style.textContent = reducedMotion ? sheet.replace(reduced, "@media screen") : sheet;
  document.head.append(style);
  return () => style.remove();
}
