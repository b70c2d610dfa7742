// What the conversation windows read, as the buddy list hears it: each window tells it up to where it has
// read its peer's lines and whether it reads new ones as they come (focused, shown, at the log's bottom),
// so that the buddy list and the badge never count a line read in an open window.
import type { Core } from "./core";
import { KeyedTimers } from "./core";
import { handleKey } from "./handles";
import { limits } from "./limits";

interface Reader {
  peer: string;
  /** The window reads new lines as they come. */
  live: boolean;
  /** Up to where the window said it read. */
  seq: number;
  /** A read the window said it made that the service has not told this client of yet, or 0. */
  owed: number;
  /** The lines taken as read in the window while it read live, until it says so: their seq and arrival (elapsed time). */
  taken: { seq: number; at: number }[];
}

export class WindowReads {
  private readers = new Map<string, Reader>();
  /** Per handle key: the check that what a window was trusted with came true. */
  private checks: KeyedTimers;

  constructor(private core: Core) {
    this.checks = new KeyedTimers(core.clock);
  }

  /**
   * A window read the peer's lines up to `seq` and reads (`live`) or no longer reads new ones as they
   * come. The read counts here at once, as the service's "read" would.
   */
  report(peer: string, seq: number, live: boolean): void {
    const { core } = this;
    const key = handleKey(peer);
    const reader = this.readers.get(key) ?? { peer, live, seq: 0, owed: 0, taken: [] };
    this.readers.set(key, reader);
    reader.peer = peer;
    reader.live = live;
    reader.seq = Math.max(reader.seq, seq);
    const known = core.conversation(peer).lastReadSeq;
    if (seq > known && seq > reader.owed) reader.owed = seq;
    reader.taken = reader.taken.filter((line) => line.seq > reader.seq);
    core.updateStored(peer, (c) => {
      const lastReadSeq = Math.max(c.lastReadSeq, seq);
      return { lastReadSeq, unread: lastReadSeq >= c.lastSeq ? 0 : c.unread };
    });
    // Lines the window took in while it read live, and has not reached now that it stops, count again.
    if (!live) this.giveBack(key, reader, () => true);
    this.expect(key, reader);
  }

  /**
   * Whether a new line of the peer is read in a window at once (it reads live), so that it does not
   * count here; the window is then expected to say it read it.
   */
  takes(peer: string, seq: number): boolean {
    const key = handleKey(peer);
    const reader = this.readers.get(key);
    if (!reader?.live) return false;
    reader.taken.push({ seq, at: this.core.clock.elapsed() });
    this.expect(key, reader);
    return true;
  }

  /** The service told this client the conversation is read up to `seq` (its "read", the user's own line). */
  heard(peer: string, seq: number): void {
    const reader = this.readers.get(handleKey(peer));
    if (!reader) return;
    if (seq >= reader.owed) reader.owed = 0;
    reader.taken = reader.taken.filter((line) => line.seq > seq);
  }

  clear(): void {
    this.readers.clear();
    this.checks.cancelAll();
  }

  /** Starts the check of what the window owes unless one is under way already. */
  private expect(key: string, reader: Reader): void {
    if (this.checks.has(key) || (reader.owed === 0 && reader.taken.length === 0)) return;
    this.checks.start(key, limits.windowReadCheckMs, () => this.check(key));
  }

  /**
   * A while after the window was trusted with a read: a read it said it made that the service has not
   * heard of (the window went before sending it) is sent from here; lines it took in and never said it
   * read (it went, or fell behind) count again, and it no longer counts as reading live.
   */
  private check(key: string): void {
    const reader = this.readers.get(key);
    if (!reader) return;
    if (reader.owed > 0) {
      this.core.api.read(reader.peer, reader.owed).catch(() => {});
      reader.owed = 0;
    }
    // Elapsed time: a computer's clock set back meanwhile would leave the lines uncounted until it caught up.
    const due = this.core.clock.elapsed() - limits.windowReadCheckMs;
    if (reader.taken.some((line) => line.at <= due)) {
      reader.live = false;
      this.giveBack(key, reader, (line) => line.at <= due);
    }
    this.expect(key, reader);
  }

  /** Counts again the taken lines that pass `which` and that nothing has read since. */
  private giveBack(key: string, reader: Reader, which: (line: { seq: number; at: number }) => boolean): void {
    const back = reader.taken.filter(which);
    if (back.length === 0) return;
    reader.taken = reader.taken.filter((line) => !which(line));
    this.core.updateStored(reader.peer, (c) => ({ unread: c.unread + back.filter((line) => line.seq > c.lastReadSeq).length }));
    if (reader.taken.length === 0 && reader.owed === 0) this.checks.cancel(key);
  }
}
