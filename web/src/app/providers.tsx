// What every page renders around its components: strict mode, the animation settings (the coins'
// endless motions drawn in steps), the page's client and platform, and the page's one tooltip layer.
import { createContext, StrictMode, useContext, useEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { domMax, LazyMotion, MotionConfig } from "motion/react";
import type { MessengerClient } from "../core/client";
import type { MessengerState } from "../core/state";
import { PlatformContext, type Platform } from "./platform";
import { TooltipLayer } from "./TooltipLayer";
import { stepEndlessMotions } from "../ui/motion";

// The feature set is handed over directly rather than loaded after the page's first render: the
// conversation log keeps the reader's line in place while older lines come in only when the features
// are there as its lines first render.

export function PageRoot({ children }: { children: ReactNode }) {
  useEffect(() => stepEndlessMotions(), []);
  return (
    <StrictMode>
      <MotionConfig reducedMotion="user">
        <LazyMotion features={domMax} strict>
          {children}
        </LazyMotion>
      </MotionConfig>
    </StrictMode>
  );
}

const ClientContext = createContext<MessengerClient | null>(null);

export function Providers({ client, platform, children }: { client: MessengerClient; platform: Platform; children: ReactNode }) {
  return (
    <PlatformContext.Provider value={platform}>
      <ClientContext.Provider value={client}>
        {children}
        <TooltipLayer />
      </ClientContext.Provider>
    </PlatformContext.Provider>
  );
}

export function useClient(): MessengerClient {
  const client = useContext(ClientContext);
  if (!client) throw new Error("Messenger client missing");
  return client;
}

/** The selected part of the client's state; the component renders again only when that part changes. */
export function useClientState<T>(selector: (state: MessengerState) => T): T {
  const client = useClient();
  const last = useRef<{ state: MessengerState; selector: (state: MessengerState) => T; value: T } | null>(null);
  const read = () => {
    const state = client.getSnapshot();
    const cached = last.current;
    if (cached && cached.state === state && cached.selector === selector) return cached.value;
    const selected = selector(state);
    const value = cached && Object.is(cached.value, selected) ? cached.value : selected;
    last.current = { state, selector, value };
    return value;
  };
  return useSyncExternalStore(client.subscribe, read, read);
}
