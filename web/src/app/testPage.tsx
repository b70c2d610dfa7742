// A page's providers for component tests: a client on a fake service, a platform of recorders and a
// media-query double the test can flip.
import type { Account } from "../core/native";
import type { ReactNode } from "react";
import type { MessengerClient } from "../core/client";
import { createPlatform, type Chats, type Platform } from "./platform";
import { PageRoot, Providers } from "./providers";

export interface Recorded {
  calls: string[];
  idleWatchers: number;
}

/** A platform whose every operation is written down in `calls`. */
export function recordingPlatform(overrides: Partial<Platform> = {}): { platform: Platform; recorded: Recorded } {
  const recorded: Recorded = { calls: [], idleWatchers: 0 };
  const chats: Chats = {
    open: (peer) => void recorded.calls.push(`open ${peer}`),
    buzz: (peer) => void recorded.calls.push(`buzz ${peer}`),
    closeAll: () => void recorded.calls.push("closeAll"),
  };
  const platform = createPlatform({
    notifier: { notify: ({ id }) => void recorded.calls.push(`notify ${id}`) },
    idle: {
      watch: (callback) => {
        recorded.idleWatchers += 1;
        callback(false);
        return () => void (recorded.idleWatchers -= 1);
      },
    },
    mediaUrl: (path) => path,
    chats,
    frame: {
      drag: () => void recorded.calls.push("drag"),
      minimize: () => void recorded.calls.push("minimize"),
      shake: () => void recorded.calls.push("shake"),
    },
    ...overrides,
  });
  return { platform, recorded };
}

/** Stands in for the engine's media queries; `set` flips one and tells its listeners. */
export function fakeMediaQueries(initial: Record<string, boolean> = {}) {
  const matches = new Map(Object.entries(initial));
  const listeners = new Map<string, Set<(event: { matches: boolean }) => void>>();
  const matchMedia = (query: string) => {
    const set = listeners.get(query) ?? new Set();
    listeners.set(query, set);
    return {
      get matches() {
        return matches.get(query) ?? false;
      },
      media: query,
      onchange: null,
      addEventListener: (_: string, listener: (event: { matches: boolean }) => void) => set.add(listener),
      removeEventListener: (_: string, listener: (event: { matches: boolean }) => void) => set.delete(listener),
      addListener: (listener: (event: { matches: boolean }) => void) => set.add(listener),
      removeListener: (listener: (event: { matches: boolean }) => void) => set.delete(listener),
      dispatchEvent: () => true,
    };
  };
  window.matchMedia = matchMedia as unknown as typeof window.matchMedia;
  return {
    set(query: string, value: boolean) {
      matches.set(query, value);
      for (const listener of [...(listeners.get(query) ?? [])]) listener({ matches: value });
    },
    listenerCount: (query: string) => listeners.get(query)?.size ?? 0,
  };
}

export function TestPage({ client, platform, children }: { client: MessengerClient; platform: Platform; children: ReactNode }) {
  return (
    <PageRoot>
      <Providers client={client} platform={platform}>
        {children}
      </Providers>
    </PageRoot>
  );
}

/** What the menu primitives measure and observe, which jsdom lacks. */
export function stubMenuLayout(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Element.prototype.scrollIntoView ??= () => {};
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};
}

/** An account whose state never comes: the buddy list stays at what it shows before it knows. */
export function pendingAccount() {
  return {
    current: () => new Promise<Account>(() => {}),
    watch: () => () => {},
    signIn: async () => ({ ok: true as const }),
    cancel: () => {},
    checkService: async () => ({ ok: true as const }),
    progress: () => () => {},
  };
}
