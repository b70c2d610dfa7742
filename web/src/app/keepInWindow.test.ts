import { describe, expect, it } from "vitest";
import { fitMove, type Box } from "./keepInWindow";

const room = { width: 240, height: 420 };
const menu = (left: number, top: number, width = 170, height = 155): Box => ({ left, top, width, height });
const point = (left: number, top: number): Box => ({ left, top, width: 0, height: 0 });

describe("a popup kept inside the window", () => {
  it.each<[string, Box, Box | undefined, { x: number; y: number }]>([
    ["that fits stays where it was placed", menu(24, 205), point(22, 205), { x: 0, y: 0 }],
    ["past the right edge moves left to the margin", menu(114, 40), undefined, { x: -46, y: 0 }],
    ["past the left edge moves right to the margin", menu(-55, 40), undefined, { x: 57, y: 0 }],
    ["past the bottom moves up to the margin", menu(20, 300), undefined, { x: 0, y: -37 }],
    ["wider than the window starts at the left margin", menu(30, 40, 300), undefined, { x: -28, y: 0 }],
    ["taller than the window starts at the top margin", menu(20, 30, 170, 500), undefined, { x: 0, y: -28 }],
    // A context menu moved over the pointer it opened at goes below it: the release lands on no item.
    ["moved over its pointer goes on below it", menu(114, 205), point(112, 205), { x: -46, y: 2 }],
    ["moved over its pointer near the bottom goes above it", menu(114, 300), point(112, 300), { x: -46, y: -157 }],
    // A submenu beside a menu as wide as the window covers the menu, but not the item that opened it.
    ["a submenu moved over its item goes below the item", menu(193, 100, 170, 115), { left: 26, top: 100, width: 166, height: 20 }, { x: -125, y: 22 }],
    ["moved beside its anchor, not over it, stays on its line", menu(130, 40), { left: 0, top: 40, width: 50, height: 20 }, { x: -62, y: 0 }],
  ])("%s", (_name, box, anchor, move) => {
    expect(fitMove(box, room, anchor)).toEqual(move);
  });
});
