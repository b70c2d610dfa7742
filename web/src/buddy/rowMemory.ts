// What each row of the list remembers while it is shown, kept by the list rather than by the row's
// element: a long list draws only the rows on screen, and a row scrolled out of view and back is the
// same row, not a new one. A row lives from the moment its contact is shown in an expanded group until
// it is no longer (filtered out, its group collapsed, the contact moved to another group or removed).

export interface ShownRow {
  /** The row's identity: its group and its contact's handle key. */
  key: string;
  online: boolean;
}

export interface RowMarks {
  /** When the row came into the list (its entry animation runs from then). */
  shownAt: number;
  /** Since when its arrival flash runs: the contact is online and the row has seen it offline. */
  flashSince: number | null;
}

interface Entry extends RowMarks {
  seenOffline: boolean;
}

export function rowKey(group: string, handleKey: string): string {
  return `${group}\n${handleKey}`;
}

export class RowMemory {
  private rows = new Map<string, Entry>();

  /**
   * Takes in the rows shown now, at `now`: a new row has seen its contact offline when it is created
   * for an offline contact; a row sees it offline whenever it is; its flash starts when the contact is
   * online after having been seen offline, and ends when the contact goes offline. Rows no longer
   * shown are forgotten.
   */
  update(shown: Iterable<ShownRow>, now: number): void {
    const next = new Map<string, Entry>();
    for (const { key, online } of shown) {
      const entry = this.rows.get(key) ?? { shownAt: now, seenOffline: !online, flashSince: null };
      if (!online) {
        entry.seenOffline = true;
        entry.flashSince = null;
      } else if (entry.seenOffline && entry.flashSince === null) {
        entry.flashSince = now;
      }
      next.set(key, entry);
    }
    this.rows = next;
  }

  marks(key: string): RowMarks | undefined {
    const entry = this.rows.get(key);
    return entry && { shownAt: entry.shownAt, flashSince: entry.flashSince };
  }
}
