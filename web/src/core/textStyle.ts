// The text styles of messages: fonts, colours, the default and the one checked parse.
import { z } from "../native/schema";

export const textFonts = {
  tahoma: { label: "Tahoma", stack: 'Tahoma, Verdana, "Segoe UI", sans-serif' },
  arial: { label: "Arial", stack: 'Arial, "Helvetica Neue", Helvetica, sans-serif' },
  verdana: { label: "Verdana", stack: "Verdana, Geneva, Tahoma, sans-serif" },
  georgia: { label: "Georgia", stack: 'Georgia, "Times New Roman", serif' },
  comic: { label: "Comic Sans MS", stack: '"Comic Sans MS", "Comic Sans", "Chalkboard SE", "Comic Neue", cursive' },
  courier: { label: "Courier New", stack: '"Courier New", Courier, monospace' },
  times: { label: "Times New Roman", stack: '"Times New Roman", Times, serif' },
} as const;

export const textColors = {
  black: { label: "Black", light: "#111111", dark: "#ececec" },
  navy: { label: "Navy", light: "#1a237e", dark: "#9fa8ff" },
  blue: { label: "Blue", light: "#0b4fc4", dark: "#7fb2ff" },
  teal: { label: "Teal", light: "#00695c", dark: "#5fd6c4" },
  green: { label: "Green", light: "#1b7a1f", dark: "#7ddc80" },
  olive: { label: "Olive", light: "#5f6a00", dark: "#cdd65a" },
  maroon: { label: "Maroon", light: "#8b1a1a", dark: "#ff9c9c" },
  red: { label: "Red", light: "#c41212", dark: "#ff7a7a" },
  orange: { label: "Orange", light: "#b34700", dark: "#ffab66" },
  purple: { label: "Purple", light: "#6a1b9a", dark: "#d39cff" },
  pink: { label: "Pink", light: "#b0136f", dark: "#ff8fd0" },
  gray: { label: "Gray", light: "#555555", dark: "#b5b5b5" },
} as const;

export type TextFont = keyof typeof textFonts;
export type TextColor = keyof typeof textColors;

const fontKeys = Object.keys(textFonts) as [TextFont, ...TextFont[]];
const colorKeys = Object.keys(textColors) as [TextColor, ...TextColor[]];

export const textStyleSchema = z.object({
  font: z.enum(fontKeys),
  size: z.number().int().min(8).max(18),
  color: z.enum(colorKeys),
  bold: z.boolean(),
  italic: z.boolean(),
  underline: z.boolean(),
});

export type TextStyle = z.infer<typeof textStyleSchema>;

export const defaultTextStyle: TextStyle = Object.freeze({
  font: "tahoma",
  size: 10,
  color: "black",
  bold: false,
  italic: false,
  underline: false,
});

/** The value as a `TextStyle`, or the default style as a whole when any field is wrong. */
export function parseTextStyle(value: unknown): TextStyle {
  const parsed = textStyleSchema.safeParse(value);
  return parsed.success ? parsed.data : { ...defaultTextStyle };
}
