// The user's preferences: shown at once, saved together a moment after the last change.
import type { Core } from "./core";
import type { TimerId } from "./clock";
import type { Prefs } from "./records";

/** Preference changes are sent this long after the last one. */
export const prefsDelayMs = 500;

export class PrefsSaver {
  private pending: Partial<Prefs> = {};
  private timer: TimerId | null = null;
  /** The value each pending field held before its first pending change. */
  private before: Partial<Prefs> = {};
  private refused = new Set<(message: string) => void>();

  constructor(private core: Core) {}

  /**
   * Nothing without a profile. Otherwise the profile shows the changed top-level fields at once (a nested
   * record such as `sounds` is replaced whole) and the changes join the pending ones, later values winning.
   */
  update(changes: Partial<Prefs>): void {
    const { core } = this;
    const profile = core.state.profile;
    if (!profile) return;
    for (const key of Object.keys(changes) as (keyof Prefs)[]) {
      if (!(key in this.pending)) (this.before as Record<string, unknown>)[key] = profile.prefs[key];
    }
    core.set({ profile: { ...profile, prefs: { ...profile.prefs, ...changes } } });
    this.pending = { ...this.pending, ...changes };
    if (this.timer !== null) core.clock.clearTimeout(this.timer);
    this.timer = core.clock.setTimeout(() => this.flush(), prefsDelayMs);
  }

  /** Called with the service's message when it refuses a save. */
  onRefused(listener: (message: string) => void): () => void {
    this.refused.add(listener);
    return () => void this.refused.delete(listener);
  }

  /**
   * Sends the pending changes now (the page is going); the answer is not applied. When the service
   * refuses them, every field still showing the refused value returns to the value it held before,
   * and the listeners hear the message.
   */
  flush(): void {
    if (this.timer === null) return;
    this.core.clock.clearTimeout(this.timer);
    this.timer = null;
    const prefs = this.pending;
    const before = this.before;
    this.pending = {};
    this.before = {};
    this.core.api.updateProfile({ prefs }).catch((error: unknown) => this.restore(prefs, before, error));
  }

  private restore(sent: Partial<Prefs>, before: Partial<Prefs>, error: unknown): void {
    const profile = this.core.state.profile;
    if (profile) {
      const restored: Record<string, unknown> = { ...profile.prefs };
      for (const key of Object.keys(sent) as (keyof Prefs)[]) {
        if (profile.prefs[key] !== sent[key] || key in this.pending) continue;
        if (before[key] === undefined) delete restored[key];
        else restored[key] = before[key];
      }
      this.core.set({ profile: { ...profile, prefs: restored as Prefs } });
    }
    const message = error instanceof Error && error.message ? error.message : "Your preferences couldn't be saved";
    for (const listener of [...this.refused]) listener(message);
  }

  /** Forgets the pending changes without sending them. */
  drop(): void {
    if (this.timer !== null) this.core.clock.clearTimeout(this.timer);
    this.timer = null;
    this.pending = {};
    this.before = {};
  }
}
