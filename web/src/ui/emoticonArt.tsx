// The emoticon drawings: faces assembled from eyes, a mouth and extras, and the stand-alone things.
import { memo, type ReactNode } from "react";
import { emoticonById, emoticonLooks, faceColors, type Extra, type Eyes, type Mouth, type Palette, type Thing } from "./emoticons";

const ink = "#2b2000";
const stroke = { stroke: ink, strokeWidth: 1.6, strokeLinecap: "round", strokeLinejoin: "round", fill: "none" } as const;
const skin = { fill: "#ffd826", stroke: "#7a4b00", strokeWidth: 0.9 } as const;

const pair = (draw: (x: number, side: -1 | 1) => ReactNode) => (
  <>
    {draw(11.5, -1)}
    {draw(20.5, 1)}
  </>
);

const eyes: Record<Eyes, () => ReactNode> = {
  dot: () => pair((x) => <ellipse key={x} cx={x} cy={13.5} rx={1.5} ry={2.2} fill={ink} />),
  dollar: () => pair((x) => <text key={x} x={x} y={16} fontSize={7} fontWeight={700} fill="#1b7a1f" textAnchor="middle" fontFamily="Arial, sans-serif">$</text>),
  wink: () => (
    <>
      <g className="emo-blink"><ellipse cx={11.5} cy={13.5} rx={1.5} ry={2.2} fill={ink} /></g>
      <path d="M18 14 Q20.5 12 23 14" {...stroke} />
    </>
  ),
  lashes: () => (
    <>
      <g className="emo-blink">
        <ellipse cx={11.5} cy={13.5} rx={1.6} ry={2.2} fill={ink} />
        <path d="M9.6 11.4 L8.4 10.2 M11.5 11 L11.5 9.4 M13.4 11.4 L14.6 10.2" {...stroke} strokeWidth={1} />
      </g>
      <path d="M18 14 Q20.5 12 23 14 M18.2 13.6 L17 12.4 M23 13.6 L24.2 12.4" {...stroke} strokeWidth={1.2} />
    </>
  ),
  closed: () => pair((x) => <path key={x} d={`M${x - 2.5} 14 Q${x} 15.8 ${x + 2.5} 14`} {...stroke} />),
  happy: () => pair((x) => <path key={x} d={`M${x - 2.5} 14.5 Q${x} 11.5 ${x + 2.5} 14.5`} {...stroke} />),
  sad: () => pair((x, s) => <path key={x} d={`M${x - 2.4} ${13 - s * 0.8} L${x + 2.4} ${13 + s * 0.8}`} {...stroke} />),
  half: () => pair((x) => (
    <g key={x}>
      <ellipse cx={x} cy={14} rx={1.6} ry={1.6} fill={ink} />
      <path d={`M${x - 2.6} 13 L${x + 2.6} 13`} {...stroke} />
    </g>
  )),
  sleepy: () => pair((x) => <path key={x} d={`M${x - 2.5} 14.5 L${x + 2.5} 14.5`} {...stroke} />),
  heart: () => pair((x) => (
    <path key={x} d={`M${x} 16.4 C${x - 4.2} 13.6 ${x - 3} 10.2 ${x} 12.2 C${x + 3} 10.2 ${x + 4.2} 13.6 ${x} 16.4 Z`} fill="#e8132b" stroke="#8a0012" strokeWidth={0.5} />
  )),
  wide: () => pair((x) => (
    <g key={x}>
      <circle cx={x} cy={13.5} r={3} fill="#fff" stroke={ink} strokeWidth={0.8} />
      <circle cx={x} cy={13.8} r={1.4} fill={ink} />
    </g>
  )),
  up: () => (
    <g className="emo-eyes">
      {pair((x) => (
        <g key={x}>
          <circle cx={x} cy={13.5} r={2.8} fill="#fff" stroke={ink} strokeWidth={0.8} />
          <circle cx={x} cy={12} r={1.3} fill={ink} />
        </g>
      ))}
    </g>
  ),
  side: () => pair((x) => (
    <g key={x}>
      <ellipse cx={x} cy={13.5} rx={2.8} ry={2.2} fill="#fff" stroke={ink} strokeWidth={0.8} />
      <circle cx={x + 1.3} cy={13.6} r={1.2} fill={ink} />
    </g>
  )),
  crazy: () => (
    <>
      <circle cx={11.5} cy={13.5} r={3} fill="#fff" stroke={ink} strokeWidth={0.8} />
      <circle cx={10.6} cy={12.6} r={1.2} fill={ink} />
      <circle cx={20.5} cy={13.5} r={2.2} fill="#fff" stroke={ink} strokeWidth={0.8} />
      <circle cx={21.4} cy={14.3} r={1} fill={ink} />
    </>
  ),
  squint: () => pair((x, s) => <path key={x} d={`M${x - 2.4 * s} 11.8 L${x + 2 * s} 13.6 L${x - 2.4 * s} 15.4`} {...stroke} />),
  x: () => pair((x) => <path key={x} d={`M${x - 2} 11.5 L${x + 2} 15.5 M${x + 2} 11.5 L${x - 2} 15.5`} {...stroke} />),
  spiral: () => (
    <g className="emo-eyes">
      {pair((x) => (
        <path key={x} d={`M${x} 13.5 m0 -0.6 a0.6 0.6 0 1 1 -0.6 0.6 a1.4 1.4 0 1 1 1.4 1.4 a2.2 2.2 0 1 1 2.2 -2.2`} {...stroke} strokeWidth={0.9} />
      ))}
    </g>
  ),
};

const mouths: Record<Mouth, () => ReactNode> = {
  smile: () => <path d="M10 20.5 Q16 26 22 20.5" {...stroke} />,
  frown: () => <path d="M10.5 24 Q16 19 21.5 24" {...stroke} />,
  flat: () => <path d="M11 22.5 L21 22.5" {...stroke} />,
  smirk: () => <path d="M11 22.8 Q16 23.4 21.5 20.5" {...stroke} />,
  wavy: () => <path d="M10 22.5 Q12 20.8 14 22.5 T18 22.5 T22 22.5" {...stroke} />,
  o: () => <ellipse cx={16} cy={22.6} rx={2.6} ry={3.2} fill={ink} />,
  smallo: () => <circle cx={16} cy={22.6} r={1.6} fill={ink} />,
  yawn: () => (
    <g className="emo-yawn">
      <ellipse cx={16} cy={22.8} rx={3.6} ry={4} fill="#5a1a00" stroke={ink} strokeWidth={0.8} />
      <ellipse cx={16} cy={25} rx={2} ry={1.2} fill="#ff7a8a" />
    </g>
  ),
  grin: () => (
    <>
      <path d="M9 19.5 Q16 20.6 23 19.5 Q22 27 16 27 Q10 27 9 19.5 Z" fill="#5a1a00" stroke={ink} strokeWidth={1} strokeLinejoin="round" />
      <path d="M10 20.2 Q16 21.2 22 20.2 L21.6 22 Q16 22.8 10.4 22 Z" fill="#fff" />
    </>
  ),
  laugh: () => (
    <>
      <path d="M8.6 19 Q16 20 23.4 19 Q22.6 28.4 16 28.4 Q9.4 28.4 8.6 19 Z" fill="#5a1a00" stroke={ink} strokeWidth={1} strokeLinejoin="round" />
      <path d="M12 26.4 Q16 23.6 20 26.4 Q18 28 16 28 Q14 28 12 26.4 Z" fill="#ff7a8a" />
      <path d="M9.6 19.7 Q16 20.7 22.4 19.7 L22 21.4 Q16 22.2 10 21.4 Z" fill="#fff" />
    </>
  ),
  tongue: () => (
    <>
      <path d="M10 21 Q16 24.6 22 21" {...stroke} />
      <path d="M14 22.6 L14 25.2 Q16 27.8 18 25.2 L18 22.6 Z" fill="#ff5a7a" stroke="#a3173a" strokeWidth={0.7} />
    </>
  ),
  bigtongue: () => (
    <>
      <path d="M9.6 21 Q16 22.6 22.4 21" {...stroke} />
      <g className="emo-tongue">
        <path d="M12.6 21.8 L12.6 26.6 Q16 31.4 19.4 26.6 L19.4 21.8 Z" fill="#ff5a7a" stroke="#a3173a" strokeWidth={0.8} />
        <path d="M16 22.4 L16 27" stroke="#a3173a" strokeWidth={0.6} />
      </g>
    </>
  ),
  kiss: () => <path d="M14.4 20.6 Q17.8 21.4 15.4 22.6 Q18.4 23.6 14.6 24.8" {...stroke} stroke="#b0136f" />,
  zip: () => (
    <>
      <path d="M10 22.5 L22 22.5" {...stroke} />
      <path d="M11.5 21 L11.5 24 M14 21 L14 24 M16.5 21 L16.5 24 M19 21 L19 24" stroke={ink} strokeWidth={0.8} />
      <rect x={20.6} y={21.2} width={2.6} height={3} rx={0.6} fill="#c9c9c9" stroke={ink} strokeWidth={0.6} />
    </>
  ),
  teeth: () => (
    <>
      <path d="M10 20.5 Q16 25 22 20.5" {...stroke} />
      <rect x={13.6} y={21.6} width={2.2} height={2.6} fill="#fff" stroke={ink} strokeWidth={0.6} />
      <rect x={16.2} y={21.6} width={2.2} height={2.6} fill="#fff" stroke={ink} strokeWidth={0.6} />
    </>
  ),
  drool: () => (
    <>
      <path d="M10 21 Q16 25.4 22 21" {...stroke} />
      <path className="emo-drop" d="M19.6 23 Q21.6 26.4 19.6 27.6 Q17.6 26.4 19.6 23 Z" fill="#8fd3ff" stroke="#2a7ab8" strokeWidth={0.5} />
    </>
  ),
};

const hand = (x: number, y: number, r = 3.2) => <ellipse cx={x} cy={y} rx={r} ry={r * 0.85} {...skin} />;

const extras: Record<Extra, () => ReactNode> = {
  blush: () => (
    <g className="emo-blush" opacity={0.65}>
      <ellipse cx={8.2} cy={18.6} rx={2.6} ry={1.5} fill="#ff6f8e" />
      <ellipse cx={23.8} cy={18.6} rx={2.6} ry={1.5} fill="#ff6f8e" />
    </g>
  ),
  tears: () => (
    <g className="emo-tear" fill="#7cc8ff" stroke="#2a7ab8" strokeWidth={0.5}>
      <path d="M9.6 16.4 Q11.4 20 9.6 21.2 Q7.8 20 9.6 16.4 Z" />
      <path d="M22.4 16.4 Q24.2 20 22.4 21.2 Q20.6 20 22.4 16.4 Z" />
    </g>
  ),
  sweat: () => <path className="emo-drop" d="M26 6.4 Q28.6 10.6 26 12 Q23.4 10.6 26 6.4 Z" fill="#8fd3ff" stroke="#2a7ab8" strokeWidth={0.6} />,
  horns: () => (
    <g fill="#d42a0f" stroke="#6e0f00" strokeWidth={0.7}>
      <path d="M7 8.6 Q4.4 4 5.4 0.6 Q8 4 10.6 5.6 Z" />
      <path d="M25 8.6 Q27.6 4 26.6 0.6 Q24 4 21.4 5.6 Z" />
    </g>
  ),
  halo: () => <ellipse className="emo-halo" cx={16} cy={1.4} rx={8} ry={2.2} fill="none" stroke="#ffd21a" strokeWidth={1.8} />,
  partyhat: () => (
    <g>
      <path d="M10.4 6.6 L17.6 -2.4 L20.6 7.8 Z" fill="#3b8cff" stroke="#1a3f8a" strokeWidth={0.7} strokeLinejoin="round" />
      <path d="M12.6 4 L18.6 5.6 M14.8 1.2 L19.4 2.4" stroke="#ffd21a" strokeWidth={1} />
      <circle cx={17.6} cy={-2.2} r={1.4} fill="#ff4f8b" />
    </g>
  ),
  cowboyhat: () => (
    <g fill="#a0652d" stroke="#4e2d0f" strokeWidth={0.8} strokeLinejoin="round">
      <path d="M2 7.4 Q16 11.6 30 7.4 Q27 10.6 16 10.8 Q5 10.6 2 7.4 Z" />
      <path d="M9 8.2 Q9.4 0.6 13 1.4 Q16 3 19 1.4 Q22.6 0.6 23 8.2 Q16 9.8 9 8.2 Z" />
      <path d="M9.2 7 Q16 8.6 22.8 7" stroke="#d9a441" strokeWidth={1.2} fill="none" />
    </g>
  ),
  zzz: () => (
    <g className="emo-zzz" fill="#3b5bdb" fontFamily="Arial, sans-serif" fontWeight={700}>
      <text x={24} y={6} fontSize={6}>z</text>
      <text x={28} y={1.6} fontSize={4.6}>z</text>
    </g>
  ),
  thought: () => (
    <g className="emo-zzz" fill="#fff" stroke="#5b6b85" strokeWidth={0.6}>
      <circle cx={25.6} cy={5.4} r={1} />
      <circle cx={27.8} cy={2.4} r={1.5} />
      <ellipse cx={30} cy={-1} rx={2.6} ry={1.9} />
    </g>
  ),
  handhead: () => <g className="emo-hand">{hand(24.6, 6.2, 3.6)}</g>,
  clap: () => (
    <g className="emo-clap">
      {hand(5, 26)}
      {hand(27, 26)}
    </g>
  ),
  handmouth: () => <g className="emo-hand">{hand(16, 25.4, 3.4)}</g>,
  wave: () => (
    <g className="emo-wave">
      <path d="M26.6 23 L30 14.6" stroke="#7a4b00" strokeWidth={2.4} strokeLinecap="round" />
      {hand(30.2, 13.2, 2.8)}
    </g>
  ),
  arms: () => (
    <g className="emo-arms" stroke="#7a4b00" strokeWidth={2.2} strokeLinecap="round" fill="none">
      <path d="M5 19 L0.6 10.6" />
      <path d="M27 19 L31.4 10.6" />
    </g>
  ),
  hug: () => (
    <g stroke="#7a4b00" strokeWidth={0.9} fill="#ffd826">
      <path d="M3 22 Q8 30.4 14 26.4 L13 24.4 Q8.6 26.6 5.6 20.6 Z" />
      <path d="M29 22 Q24 30.4 18 26.4 L19 24.4 Q23.4 26.6 26.4 20.6 Z" />
    </g>
  ),
  shrug: () => (
    <g>
      <path d="M3.4 21 L0.4 16.6 M28.6 21 L31.6 16.6" stroke="#7a4b00" strokeWidth={2} strokeLinecap="round" />
      {hand(0.6, 15.4, 2.2)}
      {hand(31.4, 15.4, 2.2)}
    </g>
  ),
  pray: () => <path d="M14 31 L14.6 22.4 Q16 20.6 17.4 22.4 L18 31 Z" {...skin} />,
  clownnose: () => <circle cx={16} cy={18.4} r={2.6} fill="#ff2a2a" stroke="#8a0000" strokeWidth={0.6} />,
  longnose: () => (
    <g className="emo-nose">
      <path d="M16 17.4 L27.6 18 Q28.6 18.6 27.6 19.2 L16 19.8 Z" fill="#ffc21a" stroke="#7a4b00" strokeWidth={0.7} />
    </g>
  ),
  patch: () => (
    <>
      <path d="M4.6 9.4 L27.6 16.4" stroke="#111" strokeWidth={0.9} />
      <ellipse cx={11.5} cy={13.6} rx={3.4} ry={3} fill="#111" />
    </>
  ),
  bandana: () => (
    <g>
      <path d="M3.8 11 Q16 0.6 28.2 11 Q16 6.4 3.8 11 Z" fill="#d42a0f" stroke="#6e0f00" strokeWidth={0.7} />
      <circle cx={12} cy={6.4} r={0.7} fill="#fff" />
      <circle cx={17} cy={5.4} r={0.7} fill="#fff" />
      <circle cx={22} cy={6.8} r={0.7} fill="#fff" />
      <path d="M28 10 L31.6 8 L31 12.4 Z" fill="#d42a0f" stroke="#6e0f00" strokeWidth={0.6} />
    </g>
  ),
  rock: () => (
    <g className="emo-wave">
      {hand(28.4, 22.4, 2.8)}
      <path d="M27 20.2 L26.2 15.6 M30 20.2 L30.8 15.6" stroke="#7a4b00" strokeWidth={1.6} strokeLinecap="round" />
    </g>
  ),
  bang: () => (
    <g className="emo-bang" fill="#d10000" fontFamily="Arial Black, Arial, sans-serif" fontWeight={900}>
      <text x={26} y={9} fontSize={9}>!</text>
      <text x={29.6} y={8} fontSize={8}>!</text>
    </g>
  ),
  steam: () => (
    <g className="emo-zzz" stroke="#9aa5b1" strokeWidth={1.4} strokeLinecap="round" fill="none">
      <path d="M4 4 Q2.4 1.6 4 -0.6" />
      <path d="M28 4 Q29.6 1.6 28 -0.6" />
    </g>
  ),
  glasses: () => (
    <g fill="none" stroke="#1a1a1a" strokeWidth={1.2}>
      <circle cx={11.5} cy={13.6} r={3.6} />
      <circle cx={20.5} cy={13.6} r={3.6} />
      <path d="M15.1 13.4 L16.9 13.4 M7.9 13 L4 11.6 M24.1 13 L28 11.6" />
    </g>
  ),
  shades: () => (
    <g>
      <path d="M5 11 L27 11 L26.4 14.4 Q24.6 17.6 21 17 Q17.6 16.4 17 12.8 L15 12.8 Q14.4 16.4 11 17 Q7.4 17.6 5.6 14.4 Z" fill="#111" stroke="#000" strokeWidth={0.6} />
      <path d="M7.6 12.4 L10.4 12.4 M19.6 12.4 L22.4 12.4" stroke="#8a9bb0" strokeWidth={0.9} strokeLinecap="round" />
    </g>
  ),
  browsangry: () => <path d="M8 9.6 L14 11.6 M24 9.6 L18 11.6" {...stroke} strokeWidth={1.8} />,
  browssad: () => <path d="M8.4 11.4 L13.8 9.6 M23.6 11.4 L18.2 9.6" {...stroke} />,
  browup: () => <path d="M8.6 10.4 Q11.5 8.6 14.4 10.4 M18 7.4 Q20.5 5.4 23.4 7.4" {...stroke} />,
  heartfloat: () => (
    <path className="emo-zzz" d="M27 8 C23.6 5.6 24.6 2.6 27 4.2 C29.4 2.6 30.4 5.6 27 8 Z" fill="#ff3d6a" stroke="#8a0012" strokeWidth={0.5} />
  ),
  puff: () => (
    <g className="emo-zzz" fill="#e8f1ff" stroke="#8aa0bf" strokeWidth={0.6}>
      <circle cx={24.6} cy={24.4} r={1.4} />
      <circle cx={27.4} cy={23} r={1.9} />
    </g>
  ),
  tap: () => (
    <g className="emo-zzz" stroke="#5b6b85" strokeWidth={0.9} strokeLinecap="round">
      <path d="M27 28.6 L30.6 28.6 M28 26 L30 24.6 M28.8 30.8 L30.6 31.6" />
    </g>
  ),
};

const behind: readonly Extra[] = ["arms", "clap"];

function Face({ eye, mouth, list, palette }: { eye: Eyes; mouth: Mouth; list: readonly Extra[]; palette: Palette }) {
  const outline = faceColors[palette][3];
  return (
    <g className="emo-body">
      {list.filter((e) => behind.includes(e)).map((e) => <g key={e}>{extras[e]()}</g>)}
      <circle cx={16} cy={17} r={13} fill={`url(#vm-emo-${palette})`} stroke={outline} strokeWidth={1} />
      <ellipse cx={12} cy={9.4} rx={6} ry={2.6} fill="#fff" opacity={0.5} />
      {eyes[eye]()}
      {mouths[mouth]()}
      {list.filter((e) => !behind.includes(e)).map((e) => <g key={e}>{extras[e]()}</g>)}
    </g>
  );
}

const heartPath = "M16 29 C4 21 2.4 12.6 8 8.4 C11.6 5.8 15 7.6 16 10.6 C17 7.6 20.4 5.8 24 8.4 C29.6 12.6 28 21 16 29 Z";
const thumbUp = (
  <g>
    <rect x={5} y={15} width={5.4} height={13} rx={1.2} fill="#3b6fd6" stroke="#1a3f8a" strokeWidth={0.8} />
    <path d="M10.4 16 Q14 13.6 15 8.6 Q15.6 4.2 18.2 5 Q20.4 6 19 12.6 L25.6 12.6 Q28.6 13 27.6 16 Q28.6 18.6 26.8 19.6 Q27.8 22 25.6 23 Q26.4 26.4 23 27 L10.4 27 Z" {...skin} strokeWidth={1} strokeLinejoin="round" />
    <path d="M20.4 16.6 L26.6 16.4 M20.4 20 L26.4 19.8 M20.4 23.4 L25.2 23.2" stroke="#7a4b00" strokeWidth={0.7} />
  </g>
);

const things: Record<Thing, () => ReactNode> = {
  thumbup: () => <g className="emo-body">{thumbUp}</g>,
  thumbdown: () => <g className="emo-body"><g transform="matrix(1 0 0 -1 0 34)">{thumbUp}</g></g>,
  heart: () => (
    <g className="emo-body">
      <path d={heartPath} fill="#e8132b" stroke="#8a0012" strokeWidth={1} />
      <ellipse cx={10.6} cy={12} rx={2.6} ry={1.6} fill="#fff" opacity={0.7} transform="rotate(-35 10.6 12)" />
    </g>
  ),
  brokenheart: () => (
    <g className="emo-body">
      <g clipPath="url(#vm-emo-crack-l)" transform="rotate(-9 12 28) translate(-1 0)">
        <path d={heartPath} fill="#c8102a" stroke="#6e0010" strokeWidth={1} />
      </g>
      <g clipPath="url(#vm-emo-crack-r)" transform="rotate(9 20 28) translate(1 0)">
        <path d={heartPath} fill="#c8102a" stroke="#6e0010" strokeWidth={1} />
      </g>
    </g>
  ),
  rose: () => (
    <g className="emo-body">
      <path d="M16 14 Q15 22 17 31" stroke="#2f7d1e" strokeWidth={1.8} fill="none" />
      <path d="M16.4 22 Q10 18.6 8.4 22.6 Q12.6 25 16.4 22 Z" fill="#4caf2a" stroke="#1f5a12" strokeWidth={0.6} />
      <path d="M16.8 26 Q23 23 24.6 27 Q20.4 29.4 16.8 26 Z" fill="#4caf2a" stroke="#1f5a12" strokeWidth={0.6} />
      <path d="M9.6 8 Q9.6 15.6 16 16 Q22.4 15.6 22.4 8 Q19.6 10 16 5.6 Q12.4 10 9.6 8 Z" fill="#e01b3c" stroke="#7a0015" strokeWidth={0.8} />
      <path d="M13 9.6 Q16 12.6 19 9.6" stroke="#7a0015" strokeWidth={0.7} fill="none" />
    </g>
  ),
  coffee: () => (
    <g className="emo-body">
      <g className="emo-zzz" stroke="#9aa5b1" strokeWidth={1.2} strokeLinecap="round" fill="none">
        <path d="M12 8 Q10.6 5.6 12 3.2" />
        <path d="M17 8 Q15.6 5.6 17 3.2" />
      </g>
      <ellipse cx={15} cy={28.4} rx={12} ry={2.8} fill="#f1f1f1" stroke="#6b6b6b" strokeWidth={0.8} />
      <path d="M7 11.6 L23 11.6 L21.4 25 Q15 28 8.6 25 Z" fill="#fff" stroke="#6b6b6b" strokeWidth={0.9} />
      <path d="M22.6 14 Q28.4 14 26.8 19 Q25.6 22 21.6 21.4" stroke="#6b6b6b" strokeWidth={1.4} fill="none" />
      <ellipse cx={15} cy={12} rx={7.8} ry={1.4} fill="#6b3a1a" />
    </g>
  ),
  star: () => (
    <g className="emo-body">
      <path d="M16 2.6 L19.8 11.8 L29.6 12.4 L22 18.8 L24.4 28.4 L16 23.2 L7.6 28.4 L10 18.8 L2.4 12.4 L12.2 11.8 Z" fill="url(#vm-emo-yellow)" stroke="#7a4b00" strokeWidth={1} strokeLinejoin="round" />
      <ellipse cx={13.4} cy={12.6} rx={2.2} ry={1.2} fill="#fff" opacity={0.6} />
    </g>
  ),
};

/** One emoticon's drawing on its 34 × 36 canvas; drawn once per id. */
export const EmoticonArt = memo(function EmoticonArt({ id }: { id: string }) {
  const look = emoticonLooks[id];
  if (!look) return null;
  return (
    <svg className={`vm-emo-svg emo-${look.anim}`} viewBox="-1 -3 34 36" aria-hidden="true" focusable="false">
      {"thing" in look ? things[look.thing]() : <Face eye={look.eyes} mouth={look.mouth} list={look.extras ?? []} palette={look.face ?? "yellow"} />}
    </svg>
  );
});

/** An inline emoticon; its tooltip names the code typed when it is known. */
export const Emoticon = memo(function Emoticon({ id, code }: { id: string; code?: string }) {
  const entry = emoticonById.get(id);
  if (!entry) return null;
  const tip = code ? `${entry.name}  ${code}` : entry.name;
  return (
    <span className="vm-emo" role="img" aria-label={entry.name} data-tip={tip}>
      <EmoticonArt id={id} />
    </span>
  );
});

// The two halves of the canvas on either side of the zig-zag crack of the broken heart.
const crack = "16,6 13.6,11 17.6,15 13.6,19.6 17,24 16,33";

/** The face gradients and the broken heart's clip paths; rendered once in every page showing emoticons. */
export function EmoticonDefs() {
  return (
    <svg width={0} height={0} style={{ position: "absolute" }} aria-hidden="true" focusable="false">
      <defs>
        {(Object.keys(faceColors) as Palette[]).map((palette) => (
          <radialGradient key={palette} id={`vm-emo-${palette}`} cx="38%" cy="30%" r="78%">
            {faceColors[palette].slice(0, 3).map((color, i) => (
              <stop key={color} offset={[0, 0.55, 1][i]} stopColor={color} />
            ))}
          </radialGradient>
        ))}
        <clipPath id="vm-emo-crack-l">
          <polygon points={`-1,-3 16,-3 ${crack} -1,33`} />
        </clipPath>
        <clipPath id="vm-emo-crack-r">
          <polygon points={`16,-3 33,-3 33,33 ${crack.split(" ").reverse().join(" ")}`} />
        </clipPath>
      </defs>
    </svg>
  );
}
