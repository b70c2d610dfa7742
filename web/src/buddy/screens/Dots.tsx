/** Three dots that take turns, for a status that is still under way. */
export function Dots() {
  return (
    <span className="vm-dots" aria-hidden="true">
      <span>.</span>
      <span>.</span>
      <span>.</span>
    </span>
  );
}

/** The pages' version, shown at the foot of the sign-in screens. */
export const pagesVersion = "0.95.0";
