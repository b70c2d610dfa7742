// Which rows of a long list are drawn: those on screen or near it, and the ones that must stay (the
// selected row, which may hold the focus), with gaps of the right height in between so that the
// list's scroll height stays that of every row drawn.

/** A row's height before it has been drawn and measured, and a group header's. */
export const estimatedRowHeight = 24;
export const estimatedHeaderHeight = 20;

/** How far beyond the visible part of the list rows are drawn as well, in px, above and below. */
export const overscanPx = 360;

/** The top of each row, from the first row's top, and the end of the last one: `heights.length + 1` values. */
export function rowOffsets(heights: readonly number[]): number[] {
  const offsets = new Array<number>(heights.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i]! + heights[i]!;
  return offsets;
}

/** The first index whose value is above `y`, in ascending `values` (their length when none is). */
function firstAbove(values: readonly number[], y: number): number {
  let low = 0;
  let high = values.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (values[middle]! > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

/**
 * The rows, as [from, to), that meet the band from `top` to `bottom` (both measured like the offsets);
 * an empty range where no row does.
 */
export function rowsMeeting(offsets: readonly number[], top: number, bottom: number): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0 || bottom <= top || bottom <= 0 || top >= offsets[count]!) return [0, 0];
  // The row that holds `top` is the last whose top is at or above it.
  const from = Math.max(0, firstAbove(offsets, top) - 1);
  const to = Math.min(count, firstAbove(offsets, bottom - 0.001));
  return from < to ? [from, to] : [0, 0];
}

/** A stretch of rows drawn, [from, to), or a gap of `height` px standing for undrawn ones. */
export type Piece = { rows: [number, number] } | { gap: number };

/**
 * What to draw for `count` rows at `offsets`: the rows of `range` and the single rows of `keep`,
 * each stretch of rows left out replaced by a gap of its height. Ranges and kept rows next to each
 * other or overlapping merge into one stretch.
 */
export function pieces(offsets: readonly number[], range: [number, number], keep: readonly number[] = []): Piece[] {
  const count = offsets.length - 1;
  const stretches: [number, number][] = [];
  if (range[0] < range[1]) stretches.push([Math.max(0, range[0]), Math.min(count, range[1])]);
  for (const index of keep) if (index >= 0 && index < count) stretches.push([index, index + 1]);
  stretches.sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const stretch of stretches) {
    const last = merged[merged.length - 1];
    if (last && stretch[0] <= last[1]) last[1] = Math.max(last[1], stretch[1]);
    else merged.push([...stretch]);
  }
  const out: Piece[] = [];
  let at = 0;
  for (const [from, to] of merged) {
    if (from > at) out.push({ gap: offsets[from]! - offsets[at]! });
    out.push({ rows: [from, to] });
    at = to;
  }
  if (at < count) out.push({ gap: offsets[count]! - offsets[at]! });
  return out;
}
