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
