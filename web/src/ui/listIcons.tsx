// The buddy list's footer tools: Add, IM and Buzz, each an 18 x 18 drawing.

export function AddIcon() {
  return (
    <svg viewBox="0 0 18 18" width="18" height="18" aria-hidden="true" focusable="false">
      <path d="M1.5 16.5 Q1.8 11.2 7 10.8 Q12.2 11.2 12.5 16.5 Z" fill="#ffd21f" stroke="#7a4b00" strokeWidth="0.9" strokeLinejoin="round" />
      <circle cx="7" cy="6.4" r="3.6" fill="#ffd21f" stroke="#7a4b00" strokeWidth="0.9" />
      <path d="M14 6.5 V12.5 M11 9.5 H17" stroke="#1b8a2a" strokeWidth="2.2" strokeLinecap="round" />
    </svg>
  );
}

export function ImIcon() {
  return (
    <svg viewBox="0 0 18 18" width="18" height="18" aria-hidden="true" focusable="false">
      <path
        d="M2 4.2 Q2 2 4.2 2 H13.8 Q16 2 16 4.2 V10.3 Q16 12.5 13.8 12.5 H8 L4.4 15.6 L5.2 12.5 H4.2 Q2 12.5 2 10.3 Z"
        fill="#fff"
        stroke="#6a32c4"
        strokeWidth="1.1"
        strokeLinejoin="round"
      />
      <path d="M5 5.8 H13 M5 8.8 H11" stroke="#6a32c4" strokeWidth="1.1" strokeLinecap="round" />
    </svg>
  );
}

export function BuzzIcon() {
  return (
    <svg viewBox="0 0 18 18" width="18" height="18" aria-hidden="true" focusable="false">
      <path d="M1.5 9 L4 4.5 L6.5 13.5 L9 3 L11.5 14.5 L14 5 L16.5 9" fill="none" stroke="#d10000" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
