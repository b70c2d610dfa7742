// The composer's toolbar drawings.
import { RadialGradient, useDrawingId } from "../ui/drawing";

const burst = Array.from({ length: 48 }, (_, i) => {
  const radius = i % 2 === 0 ? 10 : 6.2;
  const angle = (i * Math.PI) / 24 - Math.PI / 2;
  return `${(11 + radius * Math.cos(angle)).toFixed(2)},${(11 + radius * Math.sin(angle)).toFixed(2)}`;
}).join(" ");

/** A 24-point burst with two exclamation marks. */
export function BuzzIcon() {
  const id = useDrawingId("buzz");
  return (
    <svg className="vm-buzz-icon" viewBox="0 0 22 22" width={22} height={22} aria-hidden="true" focusable="false">
      <defs>
        <RadialGradient id={`${id}-burst`} stops={[[0, "#fff2a8"], [0.5, "#ffb21e"], [1, "#e8590c"]]} cx="50%" cy="50%" r="60%" />
      </defs>
      <polygon points={burst} fill={`url(#${id}-burst)`} stroke="#b5400a" strokeWidth={0.8} strokeLinejoin="round" />
      <path d="M8.6 6.6 L8.6 12.6 M13.4 6.6 L13.4 12.6" stroke="#a31500" strokeWidth={2} strokeLinecap="round" />
      <circle cx={8.6} cy={15.4} r={1.1} fill="#a31500" />
      <circle cx={13.4} cy={15.4} r={1.1} fill="#a31500" />
    </svg>
  );
}

/** A framed landscape with sky, a hill and the sun, held by a paper clip. */
export function PictureIcon() {
  return (
    <svg className="vm-picture-icon" viewBox="0 0 22 22" width={22} height={22} aria-hidden="true" focusable="false">
      <rect x={2} y={4} width={18} height={14} rx={1.5} fill="#fff" stroke="#5b6b85" strokeWidth={1} />
      <rect x={3.6} y={5.6} width={14.8} height={10.8} fill="#9ed2ff" />
      <path d="M3.6 16.4 Q8 9.6 12.6 13 Q15.4 11 18.4 13.6 L18.4 16.4 Z" fill="#5fb83a" />
      <circle cx={15.2} cy={8.4} r={1.7} fill="#ffd21a" />
      <path d="M6 2 L6 7.4 Q6 8.8 7.4 8.8 Q8.8 8.8 8.8 7.4 L8.8 3.4" fill="none" stroke="#8a94a6" strokeWidth={1} strokeLinecap="round" />
    </svg>
  );
}

/** A serif T in the text colour of the theme (as lines draw it) with a small smiley. */
export function FormatIcon({ color }: { color: { light: string; dark: string } }) {
  return (
    <svg viewBox="0 0 22 22" width={22} height={22} aria-hidden="true" focusable="false">
      <text
        className="vm-format-t"
        x={2}
        y={17}
        fontSize={16}
        fontFamily="Georgia, 'Times New Roman', serif"
        fontWeight={700}
        style={{ ["--c-l" as string]: color.light, ["--c-d" as string]: color.dark }}
      >
        T
      </text>
      <circle cx={16.4} cy={14.6} r={4.2} fill="#ffd826" stroke="#7a4b00" strokeWidth={0.7} />
      <circle cx={15} cy={13.6} r={0.6} fill="#2b2000" />
      <circle cx={17.8} cy={13.6} r={0.6} fill="#2b2000" />
      <path d="M14.6 15.6 Q16.4 17.4 18.2 15.6" fill="none" stroke="#2b2000" strokeWidth={0.7} strokeLinecap="round" />
    </svg>
  );
}
