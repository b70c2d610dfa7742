import { describe, expect, it } from "vitest";
import { createWindowWatch, holdWindowLock, type Locks } from "./windowLocks";

/**
 * The engine's locks as the pages of one origin share them: exclusive, granted in the order asked for,
 * each held until its callback's promise settles or its page goes.
 */
class SharedLocks {
  private holders = new Map<string, string>();
  private queues = new Map<string, { page: string; grant: () => void }[]>();

  page(page: string): Locks {
    const request = (name: string, callback: () => unknown) =>
      new Promise<unknown>((resolve, reject) => {
        const grant = () => {
          this.holders.set(name, page);
          Promise.resolve()
            .then(callback)
            .then(resolve, reject)
            .finally(() => this.release(name, page));
        };
        if (this.holders.has(name)) this.queue(name).push({ page, grant });
        else grant();
      });
    return { request: request as unknown as Locks["request"] };
  }

  /** The page is gone: what it held is let go, what it waited for is forgotten. */
  close(page: string): void {
    for (const [name, queue] of this.queues) this.queues.set(name, queue.filter((entry) => entry.page !== page));
    for (const [name, holder] of [...this.holders]) if (holder === page) this.release(name, page);
  }

  private queue(name: string) {
    const queue = this.queues.get(name) ?? [];
    this.queues.set(name, queue);
    return queue;
  }

  private release(name: string, page: string): void {
    if (this.holders.get(name) !== page) return;
    this.holders.delete(name);
    this.queue(name).shift()?.grant();
  }
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the buddy list learning that a conversation window went", () => {
  it("hears of the window only once its page is gone, however it went, once for each window", async () => {
    const locks = new SharedLocks();
    const gone: string[] = [];
    const watch = createWindowWatch(locks.page("buddy-list"), (peer) => gone.push(peer));
    const said: string[] = [];
    holdWindowLock(locks.page("chat-bob-1"), "bob", () => said.push("bob here"));
    await settled();
    expect(said).toEqual(["bob here"]);
    watch("Bob");
    watch("bob");
    await settled();
    expect(gone).toEqual([]);

    locks.close("chat-bob-1");
    await settled();
    expect(gone).toEqual(["Bob"]);

    // The window opened for bob next holds the lock again, and is watched in turn.
    holdWindowLock(locks.page("chat-bob-2"), "bob", () => said.push("bob here again"));
    await settled();
    watch("bob");
    await settled();
    expect([said, gone]).toEqual([["bob here", "bob here again"], ["Bob"]]);
    locks.close("chat-bob-2");
    await settled();
    expect(gone).toEqual(["Bob", "bob"]);
  });

  it("a window reopened while the buddy list waits for the old one takes its lock after the watch", async () => {
    const locks = new SharedLocks();
    const events: string[] = [];
    const watch = createWindowWatch(locks.page("buddy-list"), (peer) => events.push(`${peer} gone`));
    holdWindowLock(locks.page("old"), "bob", () => events.push("old here"));
    await settled();
    watch("bob");
    holdWindowLock(locks.page("new"), "bob", () => events.push("new here"));
    await settled();
    locks.close("old");
    await settled();
    expect(events).toEqual(["old here", "bob gone", "new here"]);
  });

  it("without the engine's locks nothing is held or watched", async () => {
    const gone: string[] = [];
    holdWindowLock(undefined, "bob", () => gone.push("held"));
    createWindowWatch(undefined, (peer) => gone.push(peer))("bob");
    await settled();
    expect(gone).toEqual([]);
  });
});
