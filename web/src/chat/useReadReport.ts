// The conversation window's word to the buddy list on what it reads: so that the buddy list and the
// badge never count a line the user read, or reads as it comes, in this window.
import { useCallback, useEffect, useRef } from "react";
import { usePlatform } from "../app/platform";
import { useClient } from "../app/providers";

/**
 * Tells the buddy list (through the platform's `reads`) up to where this window has read the peer's lines and
 * whether it reads new ones as they come (`reading`: the window active, its page shown, the log at its
 * bottom). Answers the check to run whenever one of those may have changed; it says something only on
 * a change. Going away (the window closing, or the page hidden for good) says the window no longer
 * reads, and sends the read it still owes the service at once.
 */
export function useReadReport(peer: string, reading: () => boolean): () => void {
  const client = useClient();
  const { reads } = usePlatform();
  const said = useRef<{ seq: number; live: boolean } | null>(null);
  const readingNow = useRef(reading);
  readingNow.current = reading;

  const tell = useCallback(
    (live: boolean) => {
      const seq = client.conversation(peer).lastReadSeq;
      const before = said.current;
      if (before && before.seq === seq && before.live === live) return;
      said.current = { seq, live };
      reads?.(peer, seq, live);
    },
    [reads, client, peer],
  );

  useEffect(() => {
    const gone = () => {
      client.flushReads();
      tell(false);
    };
    addEventListener("pagehide", gone);
    return () => {
      removeEventListener("pagehide", gone);
      gone();
    };
  }, [client, tell]);

  return useCallback(() => tell(readingNow.current()), [tell]);
}
