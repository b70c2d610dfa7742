import { describe, expect, it } from "vitest";
import { contactOf } from "../core/clientFixture";
import type { Contact } from "../core/records";
import { groupNames, listView, navigableRows } from "./groups";

const online = { online: true, status: "available", text: "", busy: false, idleSince: null } as const;

const contacts: Contact[] = [
  contactOf("wes", { displayName: "Wes", group: "Work", presence: online }),
  contactOf("fred", { displayName: "fred", group: "family" }),
  contactOf("flo", { displayName: "", group: "family" }),
  contactOf("amy", { displayName: "Amy", group: "Friends" }),
  contactOf("zed", { displayName: "Zed", group: "Friends", presence: online }),
  contactOf("ole", { displayName: "Öle", group: "Friends", presence: online }),
  contactOf("pat", { displayName: "Pat", group: "Work", state: "pending_out" }),
  contactOf("dan", { displayName: "Dan", group: "", state: "pending_in" }),
  contactOf("eve", { displayName: "Eve", group: "", state: "pending_in" }),
];

const shown = (search: string, showOffline?: boolean) =>
  listView(contacts, search, showOffline).groups.map((g) => [`${g.name} (${g.online}/${g.total})`, g.list.map((c) => c.handle)]);

describe("what the list shows", () => {
  it("puts the requests on top in the client's order, and Friends before the other groups in the locale's order", () => {
    const view = listView(contacts, "", undefined);
    expect(view.requests.map((c) => c.handle)).toEqual(["dan", "eve"]);
    expect(shown("")).toEqual([
      ["Friends (2/3)", ["ole", "zed", "amy"]],
      ["family (0/2)", ["flo", "fred"]],
      ["Work (1/2)", ["wes", "pat"]],
    ]);
  });

  it.each<[string, string, boolean | undefined, [string, string[]][]]>([
    ["offline hidden: headers and counts stay, pending rows stay", "", false, [["Friends (2/3)", ["ole", "zed"]], ["family (0/2)", []], ["Work (1/2)", ["wes", "pat"]]]],
    ["a search shows an offline match even when offline rows are hidden", "FRE", false, [["Friends (2/3)", []], ["family (0/2)", ["fred"]], ["Work (1/2)", []]]],
    ["a search matches the handle as well as the name, trimmed", "  fl ", undefined, [["Friends (2/3)", []], ["family (0/2)", ["flo"]], ["Work (1/2)", []]]],
    ["a search for nobody keeps every header", "nobody", true, [["Friends (2/3)", []], ["family (0/2)", []], ["Work (1/2)", []]]],
  ])("%s", (_name, search, showOffline, groups) => {
    expect(shown(search, showOffline)).toEqual(groups);
  });

  it("moves only through the rows of expanded groups", () => {
    const view = listView(contacts, "", undefined);
    expect(navigableRows(view, ["Friends"]).map((c) => c.handle)).toEqual(["flo", "fred", "wes", "pat"]);
  });

  it("offers the groups to move to in code-unit order, Friends always among them", () => {
    expect(groupNames([contactOf("a", { group: "Work" }), contactOf("b", { group: "family" }), contactOf("c", { group: "Work" })])).toEqual(["Friends", "Work", "family"]);
    expect(groupNames([])).toEqual(["Friends"]);
  });
});

describe("the order of a group's rows as the list changes", () => {
  const collator = new Intl.Collator();
  // The rule itself, sorted afresh: online first, then by name in the locale's order, ties in the client's order.
  const reference = (list: readonly Contact[]) =>
    [...list]
      .sort((a, b) => Number(b.presence.online) - Number(a.presence.online) || collator.compare(a.displayName || a.handle, b.displayName || b.handle))
      .map((c) => c.handle);
  const names = ["Émile", "emile", "Zoë", "zoe", "Bob", "bob", "Åsa", "Ada", "", "Ada"];
  let list: Contact[] = names.map((name, i) => contactOf(`c${i}`, { displayName: name, ...(i % 3 === 0 ? { presence: online } : {}) }));

  it.each<[string, (contacts: Contact[]) => Contact[]]>([
    ["as first shown", (c) => c],
    ["after presence changes", (c) => c.map((x, i) => (i % 2 ? { ...x, presence: i % 4 === 1 ? online : { ...online, online: false } } : x))],
    ["after a rename to a name not seen before", (c) => c.map((x) => (x.handle === "c4" ? { ...x, displayName: "Ånn" } : x))],
    ["after a new contact and a removed one", (c) => [...c.filter((x) => x.handle !== "c7"), contactOf("new", { displayName: "Bea", presence: online })]],
    ["after the client moved a contact to the end of its list", (c) => [...c.filter((x) => x.handle !== "c9"), c.find((x) => x.handle === "c9")!]],
  ])("%s", (_name, change) => {
    list = change(list);
    const [group] = listView(list, "", undefined).groups;
    expect(group!.list.map((c) => c.handle)).toEqual(reference(list.filter((c) => c.group === group!.name)));
  });
});
