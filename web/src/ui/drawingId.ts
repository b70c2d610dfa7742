import { useId } from "react";

/** A prefix for the ids inside one drawing (gradients, filters), unique in the page and safe inside `url(#…)`. */
export function useDrawingId(name: string): string {
  return `vm-${name}-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
}
