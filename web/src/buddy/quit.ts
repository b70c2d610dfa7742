// How the application ends from the buddy list (a quit, or the restart after an update): every window
// writes its unsent lines once more, and when some could not be stored the user is asked first, since
// quitting would lose them.
import { create } from "zustand";
import { chatLabel, chatLabelPrefix } from "../app/labels";
import { listenChats, postChats, type Bus } from "../app/bus";
import type { MessengerClient } from "../core/client";

/** What one window's stored data should hold (its sends' ids) and whether its last write stored it. */
export interface SendsKept {
  ids: string[];
  saved: boolean;
}

/** The question on screen: how many messages quitting would lose, and where the answer goes. */
export interface QuitQuestionState {
  lost: number | null;
  answer: ((quit: boolean) => void) | null;
}

export const useQuitQuestion = create<QuitQuestionState>()(() => ({ lost: null, answer: null }));

/** The question's text for `lost` messages. */
export function quitQuestionText(lost: number): string {
  return lost === 1
    ? "1 unsent message couldn't be saved on this computer. If you quit now, it will be lost."
    : `${lost} unsent messages couldn't be saved on this computer. If you quit now, they will be lost.`;
}

/** The sends that are stored nowhere: held by a window whose write failed and by none whose write worked. */
export function lostSends(reports: readonly SendsKept[]): number {
  const stored = new Set<string>();
  const unstored = new Set<string>();
  for (const { ids, saved } of reports) for (const id of ids) (saved ? stored : unstored).add(id);
  return [...unstored].filter((id) => !stored.has(id)).length;
}

/**
 * Asks every open conversation window to write its queue now and answers what each reported. A window
 * that does not answer within the deadline (its page is still loading, or hung) is not waited for longer.
 */
export function saveWindows(bus: Bus, labels: () => Promise<string[]>, deadlineMs = 1000, newId: () => string = () => crypto.randomUUID()): Promise<SendsKept[]> {
  return labels()
    .catch((): string[] => [])
    .then((all) => {
      const waiting = new Set(all.filter((label) => label.startsWith(chatLabelPrefix)));
      if (waiting.size === 0) return [];
      const id = newId();
      const reports: SendsKept[] = [];
      return new Promise<SendsKept[]>((resolve) => {
        const done = () => {
          stop();
          clearTimeout(timer);
          resolve(reports);
        };
        const timer = setTimeout(done, deadlineMs);
        const stop = listenChats(bus, (message) => {
          if (message.t !== "saved" || message.id !== id || !waiting.delete(chatLabel(message.peer))) return;
          reports.push({ ids: message.ids, saved: message.saved });
          if (waiting.size === 0) done();
        });
        postChats(bus, { t: "save", id });
      });
    });
}

/** What the page gives the leaving: the windows' saves, and how the buddy list is brought up to ask. */
export interface LeavingParts {
  saveWindows(): Promise<SendsKept[]>;
  showSelf(): void;
  /** How long the buddy list's own last write is waited for before its sends count as not stored. */
  writeDeadlineMs?: number;
}

let parts: LeavingParts = { saveWindows: async () => [], showSelf: () => {} };

/** Long past a write of a working disk, short enough that a user who chose Quit is not left waiting unasked. */
const defaultWriteDeadlineMs = 10_000;

/** Answers whether `work` settled within `ms`. */
function settlesWithin(work: Promise<unknown>, ms: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<boolean>((resolve) => (timer = setTimeout(() => resolve(false), ms)));
  const settled = work.then(
    () => true,
    () => true,
  );
  return Promise.race([settled, late]).finally(() => clearTimeout(timer));
}

/** Sets the page's parts of the leaving (once, at the page's start). */
export function configureLeaving(given: LeavingParts): void {
  parts = given;
}

/** One way of ending: the native hold of the quit's grace and its refusal, and the end itself. */
export interface LeaveWay {
  /** Holds the quit's grace while the user answers; false when it cannot wait (the system's quit). */
  hold(): Promise<boolean>;
  /** The user refused: the quit ends, the application runs on. */
  cancel(): Promise<void>;
  end(): Promise<void>;
}

/** How the question ended: the user's answer, or a quit that cannot wait took it away. */
type Answer = "quit" | "stay" | "taken away";

/**
 * Shows the question in the buddy list (brought up first: it may be hidden) and answers how it ended.
 * `takeAway` receives the function that closes the question unanswered.
 */
function ask(lost: number, takeAway: (close: () => void) => void): Promise<Answer> {
  parts.showSelf();
  return new Promise((resolve) => {
    const close = (answer: Answer) => {
      useQuitQuestion.setState({ lost: null, answer: null });
      resolve(answer);
    };
    takeAway(() => close("taken away"));
    useQuitQuestion.setState({ lost, answer: (quit) => close(quit ? "quit" : "stay") });
  });
}

interface Leaving {
  done: Promise<void>;
  join(way: LeaveWay): void;
}

let running: Leaving | null = null;

/**
 * Ends the application once every window has written what it holds; when messages would be lost and
 * the way can wait, only after the user said so. "Don't quit" leaves the application as it was. One
 * leaving runs at a time: another asked for meanwhile joins it. A quit that joins while the user is
 * asked brings the question up again and is what "Quit anyway" then ends with; one that cannot wait
 * (the system's) takes the question away, writes again what can be written now, and ends.
 */
export function leaveApp(client: Pick<MessengerClient, "persistBeforeExit" | "sendsKept" | "stay" | "takeOverQueues">, way: LeaveWay): Promise<void> {
  if (running) {
    running.join(way);
    return running.done;
  }
  const ways = [way];
  let mustEnd = false;
  let asking = false;
  let takeAway: (() => void) | null = null;
  // The hold comes before any write: a write that outlasts the grace must not let the watchdog end
  // the application before the user could be asked.
  const hold = (next: LeaveWay) =>
    next
      .hold()
      .catch(() => false)
      .then((held) => {
        if (!held) {
          mustEnd = true;
          takeAway?.();
        }
        return held;
      });
  const join = (next: LeaveWay) => {
    ways.push(next);
    void hold(next).then((held) => {
      if (held && asking) parts.showSelf();
    });
  };
  const write = async () => {
    // The quit is held while this runs, so no watchdog ends a write that hangs: one that has not
    // settled by the deadline counts as not stored, and the user is asked rather than left waiting.
    const [windows, written] = await Promise.all([
      parts.saveWindows().catch((): SendsKept[] => []),
      settlesWithin(client.persistBeforeExit(), parts.writeDeadlineMs ?? defaultWriteDeadlineMs),
    ]);
    const own = client.sendsKept();
    return lostSends([written ? own : { ids: own.ids, saved: false }, ...windows]);
  };
  const done = (async () => {
    try {
      await hold(way);
      let lost = await write();
      while (lost > 0 && !mustEnd) {
        asking = true;
        const answer = await ask(lost, (close) => (takeAway = close));
        asking = false;
        takeAway = null;
        if (answer === "quit") break;
        if (answer === "stay") {
          client.stay();
          await Promise.all(ways.map((each) => each.cancel().catch(() => {})));
          // The queues left while leaving (none was taken meanwhile) are taken now, as before.
          void client.takeOverQueues().catch(() => {});
          return;
        }
        // Taken away by a quit that cannot wait: there may be room now for what could not be written.
        lost = await write();
      }
      // The last way asked for is the one that ends: a quit asked during a restart's question quits.
      void (ways.at(-1) ?? way).end().catch(() => {});
    } finally {
      running = null;
    }
  })();
  running = { done, join };
  return done;
}
