// The green handset of the call buttons, the ringing bar and the call window.
import { useDrawingId } from "./drawing";

const body = [[0, "#7be36a"], [1, "#1f9a2c"]] as const;

export function PhoneIcon({ size = 22 }: { size?: number }) {
  const id = useDrawingId("phone-body");
  return (
    <svg className="vm-phone-icon" viewBox="0 0 22 22" width={size} height={size} aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="0" y2="1">
          {body.map(([offset, color]) => (
            <stop key={offset} offset={offset} stopColor={color} />
          ))}
        </linearGradient>
      </defs>
      <path
        d="M5.6 2.6 Q7.2 2 8 3.4 L9.6 6.4 Q10.1 7.6 9 8.4 L7.9 9.2 Q8.9 11.7 12.8 14.2 L13.7 13.1 Q14.5 12.1 15.7 12.7 L18.6 14.3 Q19.9 15.1 19.3 16.6 L18.5 18.4 Q17.7 20 15.6 19.7 Q9.8 18.7 5.5 13.6 Q2.2 9.4 2.5 5.9 Q2.7 3.8 4.2 3.2 Z"
        fill={`url(#${id})`}
        stroke="#14621d"
        strokeWidth="1"
        strokeLinejoin="round"
      />
      <path d="M5.2 4.4 Q6.3 3.9 6.9 4.9 L7.6 6.2" fill="none" stroke="#fff" strokeOpacity="0.8" strokeWidth="1" strokeLinecap="round" />
    </svg>
  );
}
