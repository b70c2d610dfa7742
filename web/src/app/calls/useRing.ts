// The pending ring of one peer, followed as the window's rings change.
import { useSyncExternalStore } from "react";
import type { Calls } from "./calls";
import type { Ring } from "./rings";

const noRings = () => () => {};

export function useRing(calls: Calls | undefined, peer: string): Ring | null {
  return useSyncExternalStore(
    calls ? (notify) => calls.rings.subscribe(notify) : noRings,
    () => calls?.rings.get(peer) ?? null,
  );
}

export const inCallText = "You're in a call";
export const ringingText = "A call is ringing";

/** Why no call can be placed now (a call window is open, or a ring is pending), or null when one can. */
export function useCallBusy(calls: Calls | undefined): string | null {
  return useSyncExternalStore(
    calls
      ? (notify) => {
          const stopRings = calls.rings.subscribe(notify);
          const stopCall = calls.inCall.subscribe(notify);
          return () => {
            stopRings();
            stopCall();
          };
        }
      : noRings,
    () => (!calls ? null : calls.inCall.get() ? inCallText : calls.rings.any() ? ringingText : null),
  );
}
