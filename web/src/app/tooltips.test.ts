// @vitest-environment jsdom
import { render } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { FakeClock } from "../core/testkit";
import { findTarget, TooltipController, type ShownTip } from "./tooltips";

function page() {
  document.body.innerHTML = `
    <div class="vm-root">
      <button id="one" title="Send a file">a</button>
      <button id="two" data-tip="Block">b</button>
      <button id="off" disabled title="Video call">c</button>
      <button id="blank" title=" ">d</button>
      <span id="plain">e</span>
    </div>
    <button id="outside" title="Elsewhere">f</button>`;
  const byId = (id: string) => document.getElementById(id)!;
  byId("one").getBoundingClientRect = () => new DOMRect(10, 100, 40, 20);
  byId("off").getBoundingClientRect = () => new DOMRect(200, 100, 40, 20);
  return byId;
}

function controller(height = 600) {
  const clock = new FakeClock();
  const shown: (ShownTip | null)[] = [];
  const tips = new TooltipController((tip) => shown.push(tip), () => height, clock);
  return { clock, shown, tips, last: () => shown.at(-1) ?? null };
}

describe("finding the tip's target", () => {
  afterEach(() => (document.body.innerHTML = ""));

  it("takes the nearest titled element in a vm-root and moves its title into data-tip", () => {
    const byId = page();
    const inner = document.createElement("i");
    byId("one").append(inner);
    expect(findTarget(inner, 0, 0)).toBe(byId("one"));
    // An empty title shows no tooltip of the engine's own.
    expect(byId("one").getAttribute("title")).toBe("");
    expect(byId("one").getAttribute("data-tip")).toBe("Send a file");
    expect(findTarget(byId("plain"), 0, 0)).toBeNull();
    expect(findTarget(byId("outside"), 0, 0)).toBeNull();
  });

  it("finds a disabled button by the pointer's position", () => {
    const byId = page();
    expect(findTarget(byId("plain"), 220, 110)).toBe(byId("off"));
    expect(findTarget(byId("plain"), 260, 110)).toBeNull();
  });
});

describe("a target whose page changes its title", () => {
  afterEach(() => (document.body.innerHTML = ""));

  const tree = (title: string | undefined, outer?: string) =>
    createElement("div", { className: "vm-root", title: outer }, createElement("button", { id: "b", title }, "x"));

  it("shows the new title, and no tip of the old one once the title is dropped", async () => {
    const view = render(tree("Mute"));
    const button = () => document.getElementById("b")!;
    const { clock, tips, last } = controller();
    tips.move(findTarget(button(), 0, 0));
    await clock.advance(450);
    expect(last()?.text).toBe("Mute");
    tips.leave();
    view.rerender(tree("Unmute"));
    tips.move(findTarget(button(), 0, 0));
    await clock.advance(450);
    expect(last()?.text).toBe("Unmute");
    tips.leave();
    view.rerender(tree(undefined));
    expect(findTarget(button(), 0, 0)).toBeNull();
    expect(button().hasAttribute("data-tip")).toBe(false);
    view.rerender(tree(undefined, "The list"));
    expect(findTarget(button(), 0, 0)?.getAttribute("data-tip")).toBe("The list");
  });

  it("a title dropped while the tip waits shows none", async () => {
    const view = render(tree("Mute"));
    const { clock, tips, shown } = controller();
    tips.move(findTarget(document.getElementById("b"), 0, 0));
    view.rerender(tree(undefined));
    await clock.advance(450);
    expect(shown).toEqual([]);
  });
});

describe("the tooltip's timing", () => {
  afterEach(() => (document.body.innerHTML = ""));

  it("shows after 450 ms centred 6 px below the target, and at once on the next target within 400 ms", async () => {
    const byId = page();
    const { clock, tips, last } = controller();
    tips.move(findTarget(byId("one"), 0, 0));
    await clock.advance(449);
    expect(last()).toBeNull();
    await clock.advance(1);
    expect(last()).toEqual({ text: "Send a file", x: 30, y: 126, above: false });

    tips.move(findTarget(byId("two"), 0, 0));
    expect(last()).toBeNull();
    await clock.advance(0);
    expect(last()?.text).toBe("Block");

    tips.move(null);
    await clock.advance(401);
    tips.move(byId("one"));
    await clock.advance(449);
    expect(last()).toBeNull();
    await clock.advance(1);
    expect(last()?.text).toBe("Send a file");
  });

  it("grows upwards when the tip would come within 30 px of the page's bottom", async () => {
    const byId = page();
    const { clock, tips, last } = controller(149);
    tips.move(findTarget(byId("one"), 0, 0));
    await clock.advance(450);
    expect(last()).toEqual({ text: "Send a file", x: 30, y: 94, above: true });
  });

  it("hides on a press and shows nothing more on the pressed target until the pointer reaches another", async () => {
    const byId = page();
    const { clock, tips, last, shown } = controller();
    const one = findTarget(byId("one"), 0, 0);
    tips.move(one);
    await clock.advance(450);
    tips.press();
    expect(last()).toBeNull();
    tips.move(null);
    tips.move(one);
    await clock.advance(1000);
    expect(last()).toBeNull();
    tips.move(findTarget(byId("two"), 0, 0));
    await clock.advance(450);
    expect(last()?.text).toBe("Block");
    expect(shown.filter(Boolean)).toHaveLength(2);
  });

  it("shows a disabled button's tip, never an empty one, and none for a target that left the page", async () => {
    const byId = page();
    const { clock, tips, last } = controller();
    tips.move(findTarget(byId("plain"), 220, 110));
    await clock.advance(450);
    expect(last()?.text).toBe("Video call");
    tips.leave();
    await clock.advance(500);
    tips.move(findTarget(byId("blank"), 0, 0));
    await clock.advance(450);
    expect(last()).toBeNull();
    const two = findTarget(byId("two"), 0, 0);
    tips.move(two);
    two?.remove();
    await clock.advance(450);
    expect(last()).toBeNull();
  });

  it("cancels a pending tip when hidden before it shows", async () => {
    const byId = page();
    const { clock, tips, shown } = controller();
    tips.move(findTarget(byId("one"), 0, 0));
    await clock.advance(200);
    tips.hide();
    await clock.advance(1000);
    expect(shown).toEqual([]);
    expect(clock.pending()).toBe(0);
  });
});
