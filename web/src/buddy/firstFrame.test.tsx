// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeMediaQueries, pendingAccount, recordingPlatform, TestPage } from "../app/testPage";
import { makeFixture } from "../core/clientFixture";
import { BuddyListRoot } from "./BuddyListRoot";
import { firstFrameMarkup } from "./firstFrame";

// What the eye sees of an element: its tag, the attributes the style sheet draws by, its text, and the
// same of its children in order. Ids, labels, handlers and inline geometry are left out.
const drawnBy = ["class", "data-active", "data-sheet", "data-phase", "data-screen", "data-kind", "viewBox", "d", "fill", "cx", "cy", "r"];
function drawing(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  const element = node as Element;
  return [
    element.tagName.toLowerCase(),
    Object.fromEntries(drawnBy.filter((name) => element.hasAttribute(name)).map((name) => [name, element.getAttribute(name)!.replace(/url\(#[^)]*\)/, "url(#…)")])),
    [...element.childNodes].map(drawing),
  ];
}

beforeEach(() => fakeMediaQueries());
afterEach(cleanup);

describe("the buddy list's first frame", () => {
  it("is drawn over, element for element, by the page's first render, which stands at once", () => {
    const held = document.createElement("div");
    held.innerHTML = firstFrameMarkup();
    const { platform } = recordingPlatform();
    const { container } = render(
      <TestPage client={makeFixture({ leader: true }).client} platform={platform}>
        <BuddyListRoot account={pendingAccount()} onClose={() => {}} updates={{ listenUpdate: () => () => {}, restartApp: async () => {} }} />
      </TestPage>,
    );
    const heldSheet = held.querySelector(".vm-root > .vm-layer > section.vm-win")!;
    const liveSheet = container.querySelector(".vm-root > .vm-layer > section.vm-win") as HTMLElement;
    expect(drawing(liveSheet)).toEqual(drawing(heldSheet));
    expect(liveSheet.querySelector(".vm-body [data-screen=starting] .vm-logo")).not.toBeNull();
    // An entering frame would start see-through and small: the frame the HTML drew would vanish first.
    expect(liveSheet.style.opacity).not.toBe("0");
    expect(liveSheet.style.transform).not.toMatch(/scale\(0/);
    // What the HTML drew acts only once the page has taken it over.
    expect(heldSheet.hasAttribute("inert")).toBe(true);
  });
});
