// The seeded world every fresh start (and every control reset) begins with.
//
// Accounts ann, bob, cat and dan have profiles; eve has an account but no Vorn ID yet.
// ann–bob and ann–cat and bob–cat are contacts; dan has asked ann to add him. ann and bob have a
// short read conversation; cat has left ann one unread line. These start signed out.
//
// So that ann's list shows every kind of row, four more users are signed in from the start and are on
// her list only: fay (family, idle for 20 minutes), gus (work, busy on the phone), hal (whom ann has
// asked to add her: pending both ways round), and ivy (locked, on ann's list through a linked network).
import { drawAvatar } from "../media/catalogue.ts";
import { pictureInfo } from "../media/info.ts";
import { uuidv7 } from "../ids.ts";
import type { Messenger, User } from "./model.ts";

export const seededAccounts = ["ann", "bob", "cat", "dan", "eve", "fay", "gus", "hal", "ivy"] as const;

export function seed(world: Messenger): void {
    const now = world.now();
    const make = (name: string, displayName: string) => world.createUser(world.addAccount(name), name, displayName);
    const ann = make("ann", "Ann");
    const bob = make("bob", "Bob");
    const cat = make("cat", "Cat");
    const dan = make("dan", "Dan");
    world.addAccount("eve");

    ann.avatar = "preset:sunny";
    cat.avatar = "preset:curls";
    ann.status = "available";
    cat.status = "custom";
    cat.statusText = "Coffee first";
    bob.prefs = { sounds: { message: true, door: true, buzz: true } };

    const bytes = drawAvatar(3);
    const info = pictureInfo(bytes)!;
    const avatarId = uuidv7(now - 86_400_000);
    world.pictures.set(avatarId, { id: avatarId, owner: "bob", kind: "avatar", type: info.type, bytes, width: info.width, height: info.height, animated: false, sharedWith: new Set() });
    bob.avatar = `/api/messenger/avatars/${avatarId}`;

    const befriend = (a: User, b: User, groupA: string, groupB: string) => {
        world.setEdge(a, b, { group: groupA, state: "accepted", requestMessage: null }, false);
        world.setEdge(b, a, { group: groupB, state: "accepted", requestMessage: null }, false);
    };
    befriend(ann, bob, "Friends", "Friends");
    befriend(ann, cat, "Work", "Friends");
    befriend(bob, cat, "Friends", "Friends");
    world.setEdge(dan, ann, { group: "Friends", state: "pending_out", requestMessage: null }, false);
    world.setEdge(ann, dan, { group: "", state: "pending_in", requestMessage: "Hi Ann, it's Dan from the climbing club." }, false);

    const line = (from: User, to: User, body: string, ago: number) => {
        const message = world.post(from, to, { id: uuidv7(now - ago), kind: "text", body, data: {} });
        message.createdAt = now - ago;
        return message;
    };
    line(ann, bob, "Hi Bob!", 3_600_000);
    line(bob, ann, "Hey Ann, how are you?", 3_540_000);
    const last = line(ann, bob, "Fine, thanks :)", 3_480_000);
    const talk = world.conversationOf("ann", "bob")!;
    world.marks(talk, "bob").lastReadSeq = last.seq;
    line(cat, ann, "Are we still on for lunch?", 600_000);

    const signedIn = (name: string, displayName: string, change: (user: User) => void) => {
        const user = make(name, displayName);
        user.signedIn = true;
        user.presenceAt = now;
        change(user);
        return user;
    };
    const fay = signedIn("fay", "Fay", (u) => {
        u.avatar = "preset:bun";
        u.idleSince = now - 20 * 60_000;
    });
    const gus = signedIn("gus", "Gus", (u) => {
        u.avatar = "preset:capper";
        u.status = "phone";
        u.busy = true;
    });
    const hal = signedIn("hal", "Hal", (u) => {
        u.status = "custom";
        u.statusText = "Back from holiday";
    });
    const ivy = signedIn("ivy", "Ivy", (u) => (u.avatar = "preset:shades"));
    befriend(ann, fay, "Family", "Friends");
    befriend(ann, gus, "Work", "Work");
    world.setEdge(ann, hal, { group: "Friends", state: "pending_out", requestMessage: null }, false);
    world.setEdge(hal, ann, { group: "", state: "pending_in", requestMessage: "Hi Hal, it's Ann." }, false);
    world.setEdge(ann, ivy, { group: "Vyr Work", state: "accepted", requestMessage: null, locked: true, via: "Vyr Work" }, false);
    world.setEdge(ivy, ann, { group: "Vyr Work", state: "accepted", requestMessage: null, locked: true, via: "Vyr Work" }, false);
    line(fay, ann, "Dinner on Sunday?", 7_200_000);
    const family = world.conversationOf("ann", "fay")!;
    world.marks(family, "ann").lastReadSeq = 1;
}
