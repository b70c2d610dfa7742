// The user's preferences: shown at once, saved together a moment after the last change.
import type { Core } from "./core";
import type { TimerId } from "./clock";
import type { Prefs } from "./records";

/** Preference changes are sent this long after the last one. */
export const prefsDelayMs = 500;

export class PrefsSaver {
  private pending: Partial<Prefs> = {};
  private timer: TimerId | null = null;

  constructor(private core: Core) {}

  /**
   * Nothing without a profile. Otherwise the profile shows the changed top-level fields at once (a nested
   * record such as `sounds` is replaced whole) and the changes join the pending ones, later values winning.
   */
  update(changes: Partial<Prefs>): void {
    const { core } = this;
    const profile = core.state.profile;
    if (!profile) return;
    core.set({ profile: { ...profile, prefs: { ...profile.prefs, ...changes } } });
    this.pending = { ...this.pending, ...changes };
    if (this.timer !== null) core.clock.clearTimeout(this.timer);
    this.timer = core.clock.setTimeout(() => this.flush(), prefsDelayMs);
  }

  /** Sends the pending changes now (the page is going); the answer is not applied, failures are ignored. */
  flush(): void {
    if (this.timer === null) return;
    this.core.clock.clearTimeout(this.timer);
    this.timer = null;
    const prefs = this.pending;
    this.pending = {};
    this.core.api.updateProfile({ prefs }).catch(() => {});
  }

  /** Forgets the pending changes without sending them. */
  drop(): void {
    if (this.timer !== null) this.core.clock.clearTimeout(this.timer);
    this.timer = null;
    this.pending = {};
  }
}
