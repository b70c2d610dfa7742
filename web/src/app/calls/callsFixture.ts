// Doubles for the call layer's tests: a signal stream the test feeds, a bus between windows, an opener.
import type { MessengerSignal } from "../../core/native";
import type { CallEvent } from "../../core/calls";
import type { JsonValue } from "../../core/records";
import type { Bus, BusSender } from "../bus";
import type { Opener, ShowOptions } from "../windows";

export const ringId = "0f8fad5b-d9cb-469f-a165-70867728950e";
export const otherRingId = "9a1d1c3e-2b4f-4c5d-8e6f-7a8b9c0d1e2f";

export function signalFeed() {
  const listeners = new Set<(signal: MessengerSignal) => void>();
  return {
    subscribe: (listener: (signal: MessengerSignal) => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    send(event: Partial<CallEvent> & { ev: CallEvent["ev"] }) {
      const full = { t: "call", callId: ringId, peer: "ann", ...event };
      for (const listener of [...listeners]) listener({ type: "event", event: full } as MessengerSignal);
    },
    signal(signal: MessengerSignal) {
      for (const listener of [...listeners]) listener(signal);
    },
    count: () => listeners.size,
  };
}

/** Windows on one bus: what each posts reaches the others, stamped with the poster's label. */
export function busNetwork() {
  const windows: { label: string; callbacks: Set<(message: JsonValue, sender: BusSender) => void> }[] = [];
  return {
    window(label: string): Bus {
      const own = { label, callbacks: new Set<(message: JsonValue, sender: BusSender) => void>() };
      windows.push(own);
      return {
        post: (message) => {
          for (const other of windows) if (other !== own) for (const callback of [...other.callbacks]) callback(message, { label });
        },
        listen: (callback) => {
          own.callbacks.add(callback);
          return () => own.callbacks.delete(callback);
        },
      };
    },
  };
}

export function fakeOpener(open: string[] = []) {
  const shown: { label: string; address: string; options: ShowOptions }[] = [];
  const labels = new Set(open);
  const opener: Opener = {
    show: async (label, address, options) => {
      shown.push({ label, address, options });
      labels.add(label);
    },
    closeWhere: async (prefix) => {
      for (const label of [...labels]) if (label.startsWith(prefix)) labels.delete(label);
    },
    has: async (label) => labels.has(label),
  };
  return { opener, shown, labels };
}
