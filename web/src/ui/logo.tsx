// The product's logo: the speech bubble with the wordmark and the coin that acts out the sign-in.
import { CoinFace } from "./coins";
import type { CoinPhase } from "./coinPhases";
import { RadialGradient, useDrawingId } from "./drawing";
import "./logo.css";

const bubbleStops = [[0, "#b98af5"], [0.45, "#7a3fd6"], [1, "#4a1793"]] as const;
const outline = "M10 38 C10 16 32 6 54 6 C78 6 96 18 96 38 C96 58 76 68 54 68 C46 68 40 67 34 65 L18 74 L23 61 C14 55 10 47 10 38 Z";

export function LogoBubble() {
  const id = useDrawingId("logo");
  return (
    <svg className="vm-logo-bubble" viewBox="0 0 112 80" width="112" height="80" aria-hidden="true" focusable="false">
      <defs>
        <RadialGradient id={`${id}-fill`} stops={bubbleStops} cx="35%" cy="25%" r="85%" />
      </defs>
      <path d={outline} fill={`url(#${id}-fill)`} stroke="#3a0f7a" strokeWidth="2" />
      <ellipse cx="44" cy="20" rx="26" ry="8" fill="#fff" opacity="0.25" />
      <text
        x="52"
        y="47"
        textAnchor="middle"
        fill="#fff"
        stroke="#3a0f7a"
        strokeWidth="0.8"
        paintOrder="stroke"
        fontFamily="'Arial Black', 'Arial Bold', Arial, sans-serif"
        fontWeight="900"
        fontStyle="italic"
        fontSize="27"
      >
        vorn
      </text>
      <path d="M100 4 L111 4 L104 50 L97 50 Z" fill="#6a2fc6" stroke="#3a0f7a" strokeWidth="1.6" />
    </svg>
  );
}

/** The logo at the head of the sign-in screens and the About dialog, its coin in `phase`. */
export function Logo({ phase }: { phase: CoinPhase }) {
  return (
    <div className="vm-logo" aria-hidden="true">
      <LogoBubble />
      <span className="vm-coin vm-coin-stage" data-phase={phase}>
        <span className="vm-coin-shadow" />
        <span className="vm-coin-hop">
          <span className="vm-coin-turn">
            <CoinFace />
          </span>
        </span>
        <span className="vm-zzz">z z</span>
      </span>
    </div>
  );
}
