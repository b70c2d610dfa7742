// The buddy list's calls: its call manager, named and announced from the client's contacts and
// preferences, and the ring tone that follows the pending rings.
import type { Bus } from "../app/bus";
import { createCallManager, followRingTone, type CallManager, type CallManagerOptions } from "../app/calls";
import type { Chats } from "../app/platform";
import type { Opener } from "../app/windows";
import type { Notifier, SignalListener } from "../core/adapters";
import type { MessengerApi } from "../core/api";
import type { MessengerClient } from "../core/client";
import type { Clock } from "../core/clock";
import { loopTone } from "../ui/callTones";
import { unlockAudio } from "../ui/sounds";

export interface BuddyListCallsOptions {
  client: Pick<MessengerClient, "contact" | "profile">;
  opener: Opener;
  bus: Bus;
  api: Pick<MessengerApi, "call" | "calls">;
  subscribe: SignalListener;
  notifier: Notifier;
  chats: Pick<Chats, "openRinging">;
  /** The buddy-list page's own query text. */
  search: string;
  /** The ring tone: the shared page sound by default. */
  tone?: { unlock(): void; loop(): () => void };
  clock?: Clock;
}

export interface BuddyListCalls {
  manager: CallManager;
  stop(): void;
}

export function startBuddyListCalls({ client, tone, clock, ...parts }: BuddyListCallsOptions): BuddyListCalls {
  const prefs = () => client.profile?.prefs;
  const options: CallManagerOptions = {
    ...parts,
    name: (peer) => client.contact(peer)?.displayName || peer,
    notifyCalls: () => prefs()?.callNotify !== false,
    ...(clock ? { clock } : {}),
  };
  const manager = createCallManager(options);
  const ring = tone ?? { unlock: () => void unlockAudio(), loop: () => loopTone("ring") };
  const stopTone = followRingTone(manager.rings, {
    enabled: () => prefs()?.callRing !== false,
    unlock: ring.unlock,
    loop: ring.loop,
  });
  return {
    manager,
    stop: () => {
      stopTone();
      manager.stop();
    },
  };
}
