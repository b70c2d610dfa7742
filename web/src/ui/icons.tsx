import { RadialGradient, useDrawingId } from "./drawing";

const body = [[0, "#fbf7ff"], [0.5, "#d4c2f5"], [1, "#9274d6"]] as const;

/** A webcam: a ball-shaped body on a small stand, a dark lens and a red recording light. */
export function CameraIcon({ size = 22 }: { size?: number }) {
  const id = useDrawingId("camera");
  return (
    <svg className="vm-camera-icon" viewBox="0 0 22 22" width={size} height={size} aria-hidden="true" focusable="false">
      <defs>
        <RadialGradient id={`${id}-body`} stops={body} cx="36%" cy="30%" r="75%" />
      </defs>
      <path d="M9.6 15.6 L12.4 15.6 L12.9 17.6 L9.1 17.6 Z" fill="#7a68a3" stroke="#3d2a6b" strokeWidth="0.6" />
      <path d="M5.2 20.6 Q5.6 17.6 11 17.4 Q16.4 17.6 16.8 20.6 Z" fill="#8d7bb8" stroke="#3d2a6b" strokeWidth="0.7" strokeLinejoin="round" />
      <circle cx="11" cy="9" r="7.4" fill={`url(#${id}-body)`} stroke="#3d2a6b" strokeWidth="0.8" />
      <circle cx="11" cy="9.4" r="3.7" fill="#1c1530" stroke="#0d0a18" strokeWidth="0.5" />
      <circle cx="11" cy="9.4" r="1.9" fill="#3b8cff" />
      <circle cx="10.1" cy="8.4" r="0.75" fill="#fff" />
      <circle cx="16.1" cy="4.3" r="1.35" fill="#ff3434" stroke="#8a0f0f" strokeWidth="0.4" />
    </svg>
  );
}
