import type { ReactNode } from "react";
import { useDrawingId } from "./drawing";
import { presetLooks, type HairStyle, type HatStyle, type Mouth, type PresetId, type PresetLook } from "./presetLooks";

const ink = "#2b1d14";
const mouthRed = "#9c2a22";
const line = { fill: "none", stroke: ink, strokeWidth: 1.6, strokeLinecap: "round", strokeLinejoin: "round" } as const;

// The head is an ellipse centred at (50, 44), 22 wide and 24 high each way from the centre.
const curlAngles = [-90, -60, -30, 0, 30, 150, 180, 210, 240];

function HairBehind({ style, color }: { style: HairStyle; color: string }) {
  const hair = { fill: color, stroke: ink, strokeWidth: 1.4 };
  switch (style) {
    case "bob":
      return <path {...hair} d="M26 46 C22 24 36 15 50 15 C64 15 78 24 74 46 C75 58 78 66 80 72 C72 76 64 74 62 68 L38 68 C36 74 28 76 20 72 C22 66 25 58 26 46 Z" />;
    case "curly":
      return (
        <g {...hair}>
          {curlAngles.map((angle) => {
            const radians = (angle * Math.PI) / 180;
            return <circle key={angle} cx={50 + Math.cos(radians) * 24} cy={44 + Math.sin(radians) * 24} r={9} />;
          })}
        </g>
      );
    case "pigtails":
      return (
        <g {...hair}>
          <path d="M27 40 C14 42 10 56 14 68 C18 62 22 58 28 52 Z" />
          <path d="M73 40 C86 42 90 56 86 68 C82 62 78 58 72 52 Z" />
          <circle cx="27" cy="44" r="3" fill="#ff5c8a" />
          <circle cx="73" cy="44" r="3" fill="#ff5c8a" />
        </g>
      );
    case "bun":
      return <circle {...hair} cx="50" cy="15" r="10" />;
    default:
      return null;
  }
}

function HairFront({ style, color }: { style: HairStyle; color: string }) {
  const hair = { fill: color, stroke: ink, strokeWidth: 1.4, strokeLinejoin: "round" } as const;
  switch (style) {
    case "short":
      return <path {...hair} d="M28 42 C26 24 38 18 50 18 C62 18 74 24 72 42 C66 33 58 29 50 30 C42 29 34 33 28 42 Z" />;
    case "spiky":
      return <path {...hair} d="M28 42 L27 26 L34 29 L36 17 L43 25 L48 13 L53 24 L60 15 L62 26 L70 21 L69 31 L73 32 L72 42 C64 32 36 32 28 42 Z" />;
    case "bob":
    case "bun":
    case "pigtails":
      return <path {...hair} d="M28 42 C26 25 38 18 52 19 C64 20 74 27 72 40 C64 36 54 31 44 27 C40 34 34 38 28 42 Z" />;
    case "mohawk":
      return <path {...hair} d="M45 23 C44 14 46 7 50 3 C54 7 56 14 55 23 C52 21 48 21 45 23 Z" />;
    default:
      return null;
  }
}

function Eyes({ look }: { look: PresetLook }) {
  if (look.extra === "sunglasses") {
    return (
      <g>
        <path d="M30 38 H70 V43 C70 49 64 51 58 49 L52 46 H48 L42 49 C36 51 30 49 30 43 Z" fill="#1a1a24" stroke={ink} strokeWidth="1.2" />
        <path d="M34 41 L38 40" stroke="#cfe9ff" strokeWidth="1.4" strokeLinecap="round" />
        <path d="M56 41 L60 40" stroke="#cfe9ff" strokeWidth="1.4" strokeLinecap="round" />
      </g>
    );
  }
  return (
    <g>
      {[41, 59].map((cx) => (
        <g key={cx}>
          <ellipse cx={cx} cy="43" rx="2.6" ry="3.4" fill={ink} />
          <circle cx={cx + 0.9} cy="41.8" r="0.95" fill="#fff" />
        </g>
      ))}
      {look.extra === "glasses" && (
        <g {...line} strokeWidth="1.4">
          <circle cx="41" cy="43" r="6.2" fill="#fff" fillOpacity="0.15" />
          <circle cx="59" cy="43" r="6.2" fill="#fff" fillOpacity="0.15" />
          <path d="M47.2 42.5 Q50 40.5 52.8 42.5" />
        </g>
      )}
    </g>
  );
}

const mouths: Record<Mouth, ReactNode> = {
  smile: <path {...line} d="M42 56 Q50 62.5 58 56" />,
  grin: (
    <g>
      <path d="M40.5 55 Q50 57.5 59.5 55 Q58 64.5 50 64.5 Q42 64.5 40.5 55 Z" fill={mouthRed} stroke={ink} strokeWidth="1.4" strokeLinejoin="round" />
      <path d="M42 56.2 Q50 58.3 58 56.2 L57.4 58.4 Q50 60 42.6 58.4 Z" fill="#fff" />
    </g>
  ),
  smirk: <path {...line} d="M42 58 Q51 61 58.5 54.5" />,
  open: <ellipse cx="50" cy="58" rx="3.6" ry="3.2" fill={mouthRed} stroke={ink} strokeWidth="1.3" />,
};

function Hat({ style, color }: { style: HatStyle; color: string }) {
  const outline = { stroke: ink, strokeWidth: 1.4, strokeLinejoin: "round" } as const;
  switch (style) {
    case "cap":
      return (
        <g {...outline}>
          <path d="M27 36 C26 19 38 12 50 12 C63 12 74 20 73 36 Z" fill={color} />
          <path d="M62 33 C72 30 84 31 91 35 C86 39 73 39 62 37 Z" fill={color} />
          <path d="M62 33 C72 30 84 31 91 35 C86 39 73 39 62 37 Z" fill="#000" fillOpacity="0.18" stroke="none" />
          <path d="M50 12 V36" stroke="#000" strokeOpacity="0.2" fill="none" />
          <circle cx="50" cy="12" r="2.3" fill="#fff" />
        </g>
      );
    case "beanie":
      return (
        <g {...outline}>
          <path d="M26 37 C25 17 38 11 50 11 C62 11 75 17 74 37 Z" fill={color} />
          <g stroke="#000" strokeOpacity="0.16" strokeWidth="1.2" fill="none">
            {[34, 42, 50, 58, 66].map((x) => (
              <path key={x} d={`M${x} ${x === 50 ? 12 : 15} Q${x + (x - 50) * 0.08} 24 ${x} 31`} />
            ))}
          </g>
          <path d="M32 23 Q50 17 68 23" stroke="#fff" strokeOpacity="0.45" strokeWidth="2" fill="none" />
          <rect x="23.5" y="31" width="53" height="9" rx="3.5" fill={color} />
          <rect x="23.5" y="31" width="53" height="9" rx="3.5" fill="#000" fillOpacity="0.2" stroke="none" />
          <circle cx="50" cy="9" r="5.5" fill="#fff" />
        </g>
      );
    case "wizard":
      return (
        <g {...outline}>
          <path d="M31 32 C40 24 48 12 61 1.5 C59 12 62 22 69 32 Z" fill={color} />
          <ellipse cx="50" cy="32.5" rx="29" ry="5.2" fill={color} />
          <path d="M52.5 13 L54 17.2 L58.4 17.3 L54.9 19.9 L56.2 24.2 L52.5 21.6 L48.8 24.2 L50.1 19.9 L46.6 17.3 L51 17.2 Z" fill="#ffd60a" strokeWidth="0.8" />
        </g>
      );
  }
}

/** A preset avatar's drawing, filling its box; it is decoration for assistive technology. */
export function PresetAvatar({ id }: { id: PresetId }) {
  const look = presetLooks[id];
  const drawing = useDrawingId("avatar");
  return (
    <svg className="vm-preset-avatar" viewBox="0 0 100 100" width="100%" height="100%" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={`${drawing}-bg`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={look.background[0]} />
          <stop offset="1" stopColor={look.background[1]} />
        </linearGradient>
      </defs>
      <rect width="100" height="100" fill={`url(#${drawing}-bg)`} />
      <circle cx="20" cy="18" r="16" fill="#fff" opacity="0.35" />
      <path d="M10 101 C12 82 28 73 50 73 C72 73 88 82 90 101 Z" fill={look.shirt} stroke={ink} strokeWidth="1.5" />
      <path d="M43 61 H57 V72 Q50 78 43 72 Z" fill={look.skin} stroke={ink} strokeWidth="1.3" />
      <HairBehind style={look.hair} color={look.hairColor} />
      <g fill={look.skin} stroke={ink} strokeWidth="1.5">
        <ellipse cx="27.5" cy="46" rx="4.5" ry="5.5" />
        <ellipse cx="72.5" cy="46" rx="4.5" ry="5.5" />
        <ellipse cx="50" cy="44" rx="22" ry="24" />
      </g>
      <ellipse cx="42" cy="33" rx="9" ry="5" fill="#fff" opacity="0.18" />
      <HairFront style={look.hair} color={look.hairColor} />
      <Eyes look={look} />
      <g {...line} strokeWidth="1.7">
        <path d="M36.5 36.5 Q41 34 45.5 36" />
        <path d="M54.5 36 Q59 34 63.5 36.5" />
      </g>
      {look.blush && (
        <g fill="#ff6f9a" opacity="0.4">
          <ellipse cx="35" cy="52" rx="4.2" ry="2.5" />
          <ellipse cx="65" cy="52" rx="4.2" ry="2.5" />
        </g>
      )}
      <path {...line} strokeWidth="1.3" d="M50.5 46 Q48.5 50 51 51" />
      {mouths[look.mouth]}
      {look.extra === "headphones" && (
        <g stroke={ink} strokeWidth="1.3">
          <path d="M25 46 C24 14 76 14 75 46" fill="none" stroke="#1d1d24" strokeWidth="4.5" />
          <rect x="19" y="39" width="10" height="15" rx="4" fill="#ff6fae" />
          <rect x="71" y="39" width="10" height="15" rx="4" fill="#ff6fae" />
        </g>
      )}
      {look.hat && <Hat style={look.hat.style} color={look.hat.color} />}
    </svg>
  );
}
