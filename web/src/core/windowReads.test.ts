import { describe, expect, it } from "vitest";
import { makeFixture, messageOf } from "./clientFixture";
import { countUnreadChats } from "./state";

/** The buddy list's client, online, with every badge count it would send written down. */
async function buddyList() {
  const f = makeFixture({ leader: true });
  f.client.connect();
  await f.client.signIn();
  // The counts after the one at the start, each differing from the one before.
  const badge: number[] = [];
  let last = countUnreadChats(f.client.getSnapshot());
  f.client.subscribe(() => {
    const count = countUnreadChats(f.client.getSnapshot());
    if (count !== last) badge.push((last = count));
  });
  const line = (seq: number) => f.event({ t: "message", peer: "ann", message: messageOf(`m${seq}`, seq, "ann") });
  const unread = () => f.client.conversation("ann").unread;
  const reads = () => f.transport.sent("POST", "/read").map((r) => r.body);
  return { f, badge, line, unread, reads };
}

describe("what a conversation window reads, as the buddy list hears it", () => {
  it("lines the peer's open window reads as they come never count, nor reach the badge", async () => {
    const { f, badge, line, unread, reads } = await buddyList();
    f.client.readInWindow("ann", 0, true);
    for (let seq = 1; seq <= 6; seq++) {
      line(seq);
      expect(unread()).toBe(0);
      // The window marks it read and says so; the service's read follows a moment later.
      f.client.readInWindow("ann", seq, true);
      await f.clock.advance(300);
      f.event({ t: "read", conversationId: "conv-ann", seq });
    }
    expect(badge).toEqual([]);
    expect(f.client.conversation("ann")).toMatchObject({ unread: 0, lastSeq: 6, lastReadSeq: 6 });
    await f.clock.advance(10_000);
    // The service heard every read from the window: the buddy list sends none of its own.
    expect(reads()).toEqual([]);
  });

  it("a window's read counts at once, before the service's", async () => {
    const { f, badge, line, unread } = await buddyList();
    line(1);
    line(2);
    expect(unread()).toBe(2);
    f.client.readInWindow("ann", 2, false);
    expect(unread()).toBe(0);
    expect(badge).toEqual([1, 0]);
    expect(f.client.conversation("ann").lastReadSeq).toBe(2);
  });

  it("lines the window took in while reading live but had not reached when it stopped count again", async () => {
    const { f, line, unread } = await buddyList();
    f.client.readInWindow("ann", 0, true);
    line(1);
    line(2);
    line(3);
    f.client.readInWindow("ann", 1, false);
    expect(unread()).toBe(2);
    line(4);
    expect(unread()).toBe(3);
  });

  it("a window that went without a word: its lines count after a while, and the read it said it made goes from here", async () => {
    const { f, badge, line, unread, reads } = await buddyList();
    f.client.readInWindow("ann", 0, true);
    line(1);
    f.client.readInWindow("ann", 1, true);
    // The window closes before its own read reaches the service; then the peer writes again.
    line(2);
    await f.clock.advance(2999);
    expect([unread(), reads()]).toEqual([0, []]);
    await f.clock.advance(1);
    expect(reads()).toEqual([{ with: "ann", seq: 1 }]);
    expect(unread()).toBe(1);
    expect(badge).toEqual([1]);
    // It no longer counts as reading live.
    line(3);
    expect(unread()).toBe(2);
    await f.clock.advance(10_000);
    expect(reads()).toHaveLength(1);
  });

  it.each([
    ["set back an hour", -3_600_000],
    ["set forward an hour", 3_600_000],
  ])("with the computer's clock %s meanwhile, a line the window never read counts again 3 s after it came", async (_name, shift) => {
    const { f, line, unread } = await buddyList();
    f.client.readInWindow("ann", 0, true);
    line(1);
    f.clock.setWall(shift);
    await f.clock.advance(2999);
    expect(unread()).toBe(0);
    await f.clock.advance(1);
    expect(unread()).toBe(1);
  });

  it("a read the service already holds (the user's own line) is not sent again from here", async () => {
    const { f, reads } = await buddyList();
    f.event({ t: "message", peer: "ann", message: messageOf("own", 1, "me") });
    f.client.readInWindow("ann", 1, true);
    await f.clock.advance(10_000);
    expect(reads()).toEqual([]);
  });

  it("a sign-out forgets every window's reading", async () => {
    const { f, line, unread } = await buddyList();
    f.client.readInWindow("ann", 0, true);
    await f.client.signOut();
    await f.client.signIn();
    line(1);
    expect(unread()).toBe(1);
  });
});
