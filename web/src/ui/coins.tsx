import { contactCoinBadges, contactCoinPhases, type CoinPhase, type ContactCoinState } from "./coinPhases";
import { RadialGradient, useDrawingId } from "./drawing";

const ink = "#2b2000";
const deepInk = "#1d1400";
const mouthRed = "#8f1d12";
const silverStops = [[0, "#fff"], [0.55, "#d9dde3"], [1, "#8d949f"]] as const;
const goldStops = [[0, "#fff7b0"], [0.35, "#ffde2e"], [0.78, "#f7a800"], [1, "#d97f00"]] as const;

/** Two closed eyes as downward arcs (the sleeping and blinking eyes). */
function ClosedEyes({ y = 43 }: { y?: number }) {
  return (
    <>
      <path d={`M29 ${y} Q36 ${y + 7} 43 ${y}`} />
      <path d={`M57 ${y} Q64 ${y + 7} 71 ${y}`} />
    </>
  );
}

/** An open eye with its catch-light. */
function Eye({ cx, cy, rx = 4.6, ry = 6.6 }: { cx: number; cy: number; rx?: number; ry?: number }) {
  return (
    <>
      <ellipse cx={cx} cy={cy} rx={rx} ry={ry} fill={deepInk} stroke="none" />
      <circle cx={cx + rx * 0.3} cy={cy - ry * 0.4} r={rx * 0.38} fill="#fff" stroke="none" />
    </>
  );
}

/** The laughing mouth: wide and open, with teeth and a tongue. */
function LaughMouth() {
  return (
    <g className="mouth-laugh">
      <path d="M26 58 Q50 62 74 58 Q70 84 50 84 Q30 84 26 58 Z" fill={mouthRed} stroke={deepInk} strokeWidth="2.5" />
      <path d="M29 59.5 Q50 63.5 71 59.5 L70 64 Q50 67.5 30 64 Z" fill="#fff" stroke="none" />
      <path d="M38 78 Q50 70 62 78 Q56 83.5 50 83.5 Q44 83.5 38 78 Z" fill="#ff7f9e" stroke="none" />
    </g>
  );
}

type Expression = "asleep" | "wink" | "laugh" | "smile" | "frown";

/** What the style sheet shows of the coin in each phase: whether the gold face is over the silver one, and the expressions. */
export function phaseParts(phase: CoinPhase): { gold: boolean; expressions: readonly Expression[] } {
  switch (phase) {
    case "asleep":
      return { gold: false, expressions: ["asleep"] };
    case "waking":
    case "hopping":
    case "doze":
      return { gold: true, expressions: ["asleep"] };
    case "laughing":
      return { gold: true, expressions: ["wink", "laugh"] };
    case "idle":
    case "done":
      return { gold: true, expressions: ["laugh"] };
    case "smile":
      return { gold: true, expressions: ["smile"] };
    case "failed":
      return { gold: false, expressions: ["frown"] };
  }
}

/**
 * The status coin: a dark rim around a silver face with a gold face over it, a gloss, and the
 * expression groups the style sheet shows or hides by the coin's phase. A coin that keeps one phase
 * (`only`) holds only what that phase shows: a list of contacts draws many of them.
 */
export function CoinFace({ className, only }: { className?: string; only?: CoinPhase }) {
  const id = useDrawingId("coin");
  const parts = only === undefined ? undefined : phaseParts(only);
  const drawn = (expression: Expression) => parts === undefined || parts.expressions.includes(expression);
  // The gold face covers the silver one whole, but while it fades in.
  const silver = parts === undefined || !parts.gold || only === "waking";
  const gold = parts === undefined || parts.gold;
  return (
    <svg
      className={className ? `vm-coin-face ${className}` : "vm-coin-face"}
      viewBox="0 0 100 100"
      width="100%"
      height="100%"
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        {silver && <RadialGradient id={`${id}-silver`} stops={silverStops} />}
        {gold && <RadialGradient id={`${id}-gold`} stops={goldStops} />}
      </defs>
      <circle cx="50" cy="50" r="48" fill="#3a2a00" />
      {silver && <circle className="silver" cx="50" cy="50" r="44.5" fill={`url(#${id}-silver)`} />}
      {gold && <circle className="gold" cx="50" cy="50" r="44.5" fill={`url(#${id}-gold)`} />}
      <ellipse className="gloss" cx="36" cy="27" rx="19" ry="10" transform="rotate(-28 36 27)" fill="#fff" opacity="0.55" />
      <g fill="none" stroke={ink} strokeWidth="3.6" strokeLinecap="round" strokeLinejoin="round">
        {drawn("asleep") && (
          <g className="face face-asleep">
            <ClosedEyes />
            <path d="M38 66 Q50 70 62 66" />
          </g>
        )}
        {drawn("wink") && (
          <g className="face face-wink">
            <path d="M28 44 Q36 38 44 44" />
            <Eye cx={64} cy={41} />
            <path d="M26 58 Q50 82 74 58" strokeWidth="4" />
          </g>
        )}
        {drawn("laugh") && (
          <g className="face face-laugh">
            <g className="eyes-open">
              <Eye cx={36} cy={38} rx={5} ry={8} />
              <Eye cx={64} cy={38} rx={5} ry={8} />
            </g>
            <g className="eyes-shut">
              <ClosedEyes y={38} />
            </g>
            <LaughMouth />
          </g>
        )}
        {drawn("smile") && (
          <g className="face face-smile">
            <Eye cx={36} cy={40} />
            <Eye cx={64} cy={40} />
            <path d="M25 58 Q50 84 75 58" strokeWidth="4" />
          </g>
        )}
        {drawn("frown") && (
          <g className="face face-frown">
            <path d="M27 30 L42 36" stroke={deepInk} />
            <path d="M73 30 L58 36" stroke={deepInk} />
            <Eye cx={36} cy={44} rx={3.4} ry={4.4} />
            <Eye cx={64} cy={44} rx={3.4} ry={4.4} />
            <path d="M34 72 Q50 60 66 72" />
          </g>
        )}
      </g>
    </svg>
  );
}

/** The product's coin at `size` px: awake and laughing, or asleep. It is the window icon in every title bar. */
export function StatusCoin({ size = 16, asleep = false }: { size?: number; asleep?: boolean }) {
  return (
    <span className="vm-coin" data-phase={asleep ? "asleep" : "done"} style={{ width: size, height: size }}>
      <CoinFace />
    </span>
  );
}

/** A contact's presence as a coin, with a badge for busy and pending and a small "z" while idle. */
export function ContactCoin({ state, size = 18, label }: { state: ContactCoinState; size?: number; label?: string }) {
  const badge = contactCoinBadges[state];
  return (
    <span
      className="vm-contact-coin"
      data-state={state}
      style={{ width: size, height: size }}
      {...(label ? { role: "img", "aria-label": label } : { "aria-hidden": true })}
    >
      <span className="vm-coin" data-phase={contactCoinPhases[state]}>
        <CoinFace only={contactCoinPhases[state]} />
      </span>
      {badge && (
        <span className="vm-coin-badge" data-kind={badge}>
          {badge === "pending" ? "?" : null}
        </span>
      )}
      {state === "idle" && <span className="vm-coin-z">z</span>}
    </span>
  );
}
