import type { CoinState } from "../core/presence";

/** What the status coin can show: the style sheet draws the face, expression and motion of each phase. */
export const coinPhases = ["asleep", "waking", "hopping", "laughing", "idle", "done", "failed", "smile", "doze"] as const;

export type CoinPhase = (typeof coinPhases)[number];

/** A contact coin shows a presence, or a contact request still waiting for an answer. */
export type ContactCoinState = CoinState | "pending";

/** The phase a contact coin shows for each state. */
export const contactCoinPhases: Readonly<Record<ContactCoinState, CoinPhase>> = Object.freeze({
  online: "smile",
  busy: "smile",
  idle: "doze",
  offline: "asleep",
  pending: "asleep",
});

/** The badge drawn at a contact coin's lower right, when its state has one. */
export type CoinBadge = "busy" | "pending";

export const contactCoinBadges: Readonly<Partial<Record<ContactCoinState, CoinBadge>>> = Object.freeze({
  busy: "busy",
  pending: "pending",
});
