// The emoticons: ids, names and the character codes typed for them, in picker order, and how each is drawn.

export interface EmoticonEntry {
  id: string;
  name: string;
  codes: readonly string[];
}

type Row = readonly [id: string, name: string, codes: string];

// Codes are separated by single spaces; none of them holds a space.
const rows: readonly Row[] = [
  ["like", "like", "(y) (Y) :+1: :-bd"],
  ["dislike", "dislike", "(n) (N) :-1: :-q"],
  ["heart", "heart", "<3"],
  ["smile", "happy", ":) :-)"],
  ["sad", "sad", ":( :-("],
  ["wink", "winking", ";) ;-)"],
  ["grin", "big grin", ":D :-D"],
  ["lashes", "batting eyelashes", ";;)"],
  ["confused", "confused", ":-/ :/"],
  ["love", "love struck", ":x :-x :X :-X"],
  ["blush", "blushing", ':">'],
  ["tongue", "tongue", ":P :-P :p :-p"],
  ["kiss", "kiss", ":-* :*"],
  ["surprise", "surprise", ":-O :O :o :-o"],
  ["angry", "angry", "X( x( X-( x-("],
  ["smug", "smug", ":> :->"],
  ["cool", "cool", "B-)"],
  ["worried", "worried", ":-S :S :s :-s"],
  ["whew", "whew!", "#:-S #:-s"],
  ["devil", "devil", ">:) >:-)"],
  ["cry", "crying", ":(( :-(("],
  ["laugh", "laughing", ":)) :-))"],
  ["straight", "straight face", ":| :-|"],
  ["eyebrow", "raised eyebrow", "/:) /:-)"],
  ["rofl", "rolling on the floor", "=))"],
  ["angel", "angel", "O:-) O:) o:-) o:)"],
  ["nerd", "nerd", ":-B :B"],
  ["sleepy", "sleepy", "I-) |-)"],
  ["rolleyes", "rolling eyes", "8-|"],
  ["sick", "sick", ":-&"],
  ["secret", "don't tell anyone", ":-$"],
  ["clown", "clown", ":O) :o)"],
  ["silly", "silly", "8-}"],
  ["party", "party", "<:-P <:-p"],
  ["yawn", "yawn", "(:|"],
  ["drool", "drooling", "=P~ =p~"],
  ["thinking", "thinking", ":-?"],
  ["doh", "d'oh", "#-o"],
  ["applause", "applause", "=D>"],
  ["nailbite", "nail biting", ":-SS :-ss"],
  ["hypnotized", "hypnotized", "@-)"],
  ["liar", "liar", ":^o"],
  ["waiting", "waiting", ":-w :-W"],
  ["sigh", "sigh", ":-<"],
  ["phbbt", "phbbbbt", ">:P >:p"],
  ["wave", "hi", ":-h :-H"],
  ["dance", "dancing", "\\:D/"],
  ["pirate", "pirate", ":ar!"],
  ["cowboy", "cowboy", "<):)"],
  ["dizzy", "I don't want to see", "X_X x_x"],
  ["hurry", "hurry up!", ":!!"],
  ["rock", "rock on!", "\\m/"],
  ["wits", "at wits' end", "~X( ~x("],
  ["heehee", "hee hee", ";)) ;-))"],
  ["hug", "big hug", ">:D<"],
  ["shrug", "I don't know", ":-??"],
  ["money", "money eyes", "$-)"],
  ["pray", "praying", "[-O< [-o<"],
  ["brokenheart", "broken heart", "</3"],
  ["rose", "rose", "@};-"],
  ["coffee", "coffee", "~O) ~o)"],
  ["star", "star", "(*)"],
];

export const emoticons: readonly EmoticonEntry[] = rows.map(([id, name, codes]) => ({ id, name, codes: codes.split(" ") }));

export const emoticonById: ReadonlyMap<string, EmoticonEntry> = new Map(emoticons.map((e) => [e.id, e]));

export interface EmoticonCode {
  code: string;
  id: string;
}

/** Every code with its emoticon, longest first; codes of one length in table order. */
export const emoticonCodes: readonly EmoticonCode[] = emoticons
  .flatMap((e) => e.codes.map((code) => ({ code, id: e.id })))
  .map((entry, order) => ({ entry, order }))
  .sort((a, b) => b.entry.code.length - a.entry.code.length || a.order - b.order)
  .map(({ entry }) => entry);

export type Palette = "yellow" | "red" | "green" | "purple";

/** Highlight, body, rim and outline of each face palette. */
export const faceColors: Readonly<Record<Palette, readonly [string, string, string, string]>> = {
  yellow: ["#fff7b0", "#ffd826", "#f29d00", "#7a4b00"],
  red: ["#ffb3a1", "#ff5a36", "#d42a0f", "#6e0f00"],
  green: ["#e8ffb8", "#b5e35a", "#78ad1e", "#36520a"],
  purple: ["#e4c7ff", "#a35de8", "#6d27b8", "#2e0b5c"],
};

export type Eyes =
  | "dot" | "dollar" | "wink" | "lashes" | "closed" | "happy" | "sad" | "half" | "sleepy"
  | "heart" | "wide" | "up" | "side" | "crazy" | "squint" | "x" | "spiral";
export type Mouth =
  | "smile" | "frown" | "flat" | "smirk" | "wavy" | "o" | "smallo" | "yawn"
  | "grin" | "laugh" | "tongue" | "bigtongue" | "kiss" | "zip" | "teeth" | "drool";
export type Extra =
  | "blush" | "tears" | "sweat" | "horns" | "halo" | "partyhat" | "cowboyhat" | "zzz" | "thought"
  | "handhead" | "clap" | "handmouth" | "wave" | "arms" | "hug" | "shrug" | "pray" | "clownnose"
  | "longnose" | "patch" | "bandana" | "rock" | "bang" | "steam" | "glasses" | "shades"
  | "browsangry" | "browssad" | "browup" | "heartfloat" | "puff" | "tap";
export type Thing = "thumbup" | "thumbdown" | "heart" | "brokenheart" | "rose" | "coffee" | "star";
export type Anim =
  | "bounce" | "nod" | "wink" | "pulse" | "shake" | "roll" | "float" | "tears" | "wobble" | "tilt"
  | "spin-eyes" | "grow" | "wave" | "clap" | "dance" | "bang" | "rise" | "drip" | "flash" | "pop" | "none";

export type EmoticonLook =
  | { eyes: Eyes; mouth: Mouth; extras?: readonly Extra[]; face?: Palette; anim: Anim }
  | { thing: Thing; anim: Anim };

const face = (eyes: Eyes, mouth: Mouth, anim: Anim, extras?: readonly Extra[], palette?: Palette): EmoticonLook => ({
  eyes,
  mouth,
  anim,
  ...(extras ? { extras } : {}),
  ...(palette ? { face: palette } : {}),
});
const thing = (what: Thing, anim: Anim): EmoticonLook => ({ thing: what, anim });

export const emoticonLooks: Readonly<Record<string, EmoticonLook>> = {
  like: thing("thumbup", "pop"),
  dislike: thing("thumbdown", "shake"),
  heart: thing("heart", "pulse"),
  smile: face("dot", "smile", "nod"),
  sad: face("dot", "frown", "none", ["browssad"]),
  wink: face("wink", "smile", "wink"),
  grin: face("dot", "grin", "bounce"),
  lashes: face("lashes", "smile", "wink"),
  confused: face("dot", "wavy", "tilt", ["browup"]),
  love: face("heart", "smile", "pulse"),
  blush: face("happy", "smile", "pulse", ["blush"]),
  tongue: face("dot", "tongue", "wobble"),
  kiss: face("closed", "kiss", "rise", ["heartfloat"]),
  surprise: face("wide", "o", "pop"),
  angry: face("dot", "frown", "shake", ["browsangry"], "red"),
  smug: face("half", "smirk", "tilt"),
  cool: face("dot", "smile", "nod", ["shades"]),
  worried: face("dot", "wavy", "wobble", ["browssad"]),
  whew: face("closed", "flat", "drip", ["sweat"]),
  devil: face("dot", "grin", "bounce", ["horns", "browsangry"], "purple"),
  cry: face("sad", "frown", "tears", ["tears"]),
  laugh: face("happy", "laugh", "bounce"),
  straight: face("dot", "flat", "none"),
  eyebrow: face("dot", "flat", "tilt", ["browup"]),
  rofl: face("happy", "laugh", "roll", ["tears"]),
  angel: face("happy", "smile", "float", ["halo"]),
  nerd: face("dot", "teeth", "nod", ["glasses"]),
  sleepy: face("sleepy", "smallo", "rise", ["zzz"]),
  rolleyes: face("up", "flat", "spin-eyes"),
  sick: face("half", "wavy", "wobble", undefined, "green"),
  secret: face("side", "zip", "tilt"),
  clown: face("dot", "grin", "bounce", ["clownnose"]),
  silly: face("crazy", "tongue", "wobble"),
  party: face("happy", "tongue", "bounce", ["partyhat"]),
  yawn: face("closed", "yawn", "grow"),
  drool: face("half", "drool", "drip"),
  thinking: face("up", "smirk", "tilt", ["thought"]),
  doh: face("closed", "frown", "bang", ["handhead"]),
  applause: face("happy", "grin", "clap", ["clap"]),
  nailbite: face("wide", "smallo", "shake", ["handmouth"]),
  hypnotized: face("spiral", "wavy", "spin-eyes"),
  liar: face("side", "smirk", "grow", ["longnose"]),
  waiting: face("side", "flat", "nod", ["tap"]),
  sigh: face("closed", "smallo", "rise", ["puff"]),
  phbbt: face("squint", "bigtongue", "shake"),
  wave: face("dot", "smile", "wave", ["wave"]),
  dance: face("happy", "grin", "dance", ["arms"]),
  pirate: face("dot", "grin", "tilt", ["patch", "bandana"]),
  cowboy: face("dot", "smile", "nod", ["cowboyhat"]),
  dizzy: face("x", "o", "wobble"),
  hurry: face("wide", "o", "flash", ["bang"]),
  rock: face("closed", "grin", "bang", ["rock"]),
  wits: face("x", "wavy", "shake", ["steam"]),
  heehee: face("wink", "grin", "bounce", ["blush"]),
  hug: face("happy", "smile", "pulse", ["hug", "blush"]),
  shrug: face("dot", "wavy", "tilt", ["shrug", "browup"]),
  money: face("dollar", "grin", "bounce"),
  pray: face("closed", "smile", "nod", ["pray"]),
  brokenheart: thing("brokenheart", "wobble"),
  rose: thing("rose", "tilt"),
  coffee: thing("coffee", "nod"),
  star: thing("star", "pop"),
};
