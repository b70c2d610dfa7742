// How each preset avatar looks; the drawing in presetAvatar.tsx puts the layers together.

export type HairStyle = "bob" | "spiky" | "curly" | "short" | "bun" | "mohawk" | "pigtails" | "none";
export type HatStyle = "cap" | "beanie" | "wizard";
export type Extra = "headphones" | "sunglasses" | "glasses";
export type Mouth = "smile" | "grin" | "smirk" | "open";

export interface PresetLook {
  skin: string;
  hair: HairStyle;
  hairColor: string;
  hat?: { style: HatStyle; color: string };
  extra?: Extra;
  shirt: string;
  /** The background gradient from top to bottom. */
  background: readonly [string, string];
  mouth: Mouth;
  blush: boolean;
}

export const avatarPresets = [
  { id: "sunny", name: "Sunny" },
  { id: "spike", name: "Spike" },
  { id: "curls", name: "Curls" },
  { id: "capper", name: "Capper" },
  { id: "beanie", name: "Beanie" },
  { id: "dj", name: "DJ" },
  { id: "bun", name: "Bun" },
  { id: "shades", name: "Shades" },
  { id: "nerd", name: "Nerd" },
  { id: "punk", name: "Punk" },
  { id: "pigtails", name: "Pigtails" },
  { id: "wizard", name: "Wizard" },
] as const;

export type PresetId = (typeof avatarPresets)[number]["id"];

export const presetLooks: Readonly<Record<PresetId, PresetLook>> = {
  sunny: { skin: "#f6c9a0", hair: "bob", hairColor: "#f2c14e", shirt: "#ff7a59", background: ["#fff3b0", "#ffd166"], mouth: "grin", blush: true },
  spike: { skin: "#e8b48a", hair: "spiky", hairColor: "#3b2a20", shirt: "#3fa9f5", background: ["#d6f0ff", "#8ecbff"], mouth: "smirk", blush: false },
  curls: { skin: "#8d5a3b", hair: "curly", hairColor: "#1f140e", shirt: "#9b5de5", background: ["#f3e1ff", "#c9a2ff"], mouth: "smile", blush: true },
  capper: {
    skin: "#f0c29b", hair: "short", hairColor: "#6b4226", hat: { style: "cap", color: "#e63946" },
    shirt: "#2a9d8f", background: ["#d9fff3", "#7fe0c3"], mouth: "grin", blush: false,
  },
  beanie: {
    skin: "#c68c63", hair: "short", hairColor: "#2b1d16", hat: { style: "beanie", color: "#6a4c93" },
    shirt: "#f4a261", background: ["#ffe8d6", "#ffb38a"], mouth: "smile", blush: false,
  },
  dj: {
    skin: "#a86b47", hair: "short", hairColor: "#111", extra: "headphones",
    shirt: "#222", background: ["#e0d4ff", "#9d7bff"], mouth: "open", blush: false,
  },
  bun: { skin: "#f9d3b4", hair: "bun", hairColor: "#a0522d", shirt: "#06d6a0", background: ["#e2fff4", "#9af0cf"], mouth: "smile", blush: true },
  shades: {
    skin: "#e2a77d", hair: "short", hairColor: "#c9a227", extra: "sunglasses",
    shirt: "#118ab2", background: ["#d3f4ff", "#73d2f0"], mouth: "smirk", blush: false,
  },
  nerd: {
    skin: "#f3c7a5", hair: "short", hairColor: "#5a3b26", extra: "glasses",
    shirt: "#8ac926", background: ["#f0ffd6", "#c3ef7a"], mouth: "grin", blush: false,
  },
  punk: { skin: "#f1c6a8", hair: "mohawk", hairColor: "#ef476f", shirt: "#333", background: ["#ffe0ea", "#ff8fb1"], mouth: "smirk", blush: false },
  pigtails: {
    skin: "#7a4a2e", hair: "pigtails", hairColor: "#1b120c",
    shirt: "#ffd166", background: ["#fff5d6", "#ffe08a"], mouth: "grin", blush: true,
  },
  wizard: {
    skin: "#f5cfae", hair: "none", hairColor: "#ddd", hat: { style: "wizard", color: "#3a0ca3" },
    shirt: "#7209b7", background: ["#e6dcff", "#a78bfa"], mouth: "smile", blush: false,
  },
};

const presetPrefix = "preset:";

/** The preset id an avatar value names ("preset:" and a known id), or undefined. */
export function presetIdOf(value: string | null | undefined): PresetId | undefined {
  if (!value?.startsWith(presetPrefix)) return undefined;
  const id = value.slice(presetPrefix.length);
  return Object.hasOwn(presetLooks, id) ? (id as PresetId) : undefined;
}
