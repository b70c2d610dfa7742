import { useId } from "react";

/** A prefix for the ids inside one drawing (gradients, filters), unique in the page and safe inside `url(#…)`. */
export function useDrawingId(name: string): string {
  return `vm-${name}-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
}

/** A radial gradient lit from the upper left; `stops` are [offset, colour] pairs. */
export function RadialGradient({ id, stops, cx = "38%", cy = "32%", r = "72%" }: {
  id: string;
  stops: readonly (readonly [number, string])[];
  cx?: string;
  cy?: string;
  r?: string;
}) {
  return (
    <radialGradient id={id} cx={cx} cy={cy} r={r}>
      {stops.map(([offset, color]) => (
        <stop key={offset} offset={offset} stopColor={color} />
      ))}
    </radialGradient>
  );
}
