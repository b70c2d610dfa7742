// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { CoinFace, ContactCoin, StatusCoin } from "./coins";
import { coinPhases, type CoinPhase, type ContactCoinState } from "./coinPhases";
import { Logo } from "./logo";
import { installStyleSheet } from "./styleSheetFixture";

afterEach(cleanup);

function coinOf(container: HTMLElement): HTMLElement {
  const coin = container.querySelector<HTMLElement>(".vm-coin");
  if (!coin) throw new Error("no coin drawn");
  return coin;
}

describe("ContactCoin", () => {
  it.each<[ContactCoinState, CoinPhase, string | null, boolean]>([
    ["online", "smile", null, false],
    ["busy", "smile", "busy", false],
    ["idle", "doze", null, true],
    ["offline", "asleep", null, false],
    ["pending", "asleep", "pending", false],
  ])("%s shows the %s phase, badge %s, idle z %s", (state, phase, badge, z) => {
    const { container } = render(<ContactCoin state={state} />);
    const outer = container.querySelector(".vm-contact-coin");
    expect(outer?.getAttribute("data-state")).toBe(state);
    expect(coinOf(container).dataset.phase).toBe(phase);
    expect(container.querySelector(".vm-coin-badge")?.getAttribute("data-kind") ?? null).toBe(badge);
    expect(container.querySelector(".vm-coin-z") !== null).toBe(z);
  });

  it("marks a pending contact with a question mark", () => {
    const { container } = render(<ContactCoin state="pending" />);
    expect(container.querySelector(".vm-coin-badge")?.textContent).toBe("?");
  });

  it("is an image named by its label, and hidden from assistive technology without one", () => {
    render(<ContactCoin state="idle" label="idle" size={14} />);
    const coin = screen.getByRole("img", { name: "idle" });
    expect(coin.style.width).toBe("14px");
    cleanup();
    const { container } = render(<ContactCoin state="online" />);
    expect(screen.queryByRole("img")).toBeNull();
    expect(container.querySelector(".vm-contact-coin")?.getAttribute("aria-hidden")).toBe("true");
  });
});

describe("StatusCoin", () => {
  it.each([
    [false, "done"],
    [true, "asleep"],
  ])("asleep %s shows the %s phase", (asleep, phase) => {
    const { container } = render(<StatusCoin asleep={asleep} size={10} />);
    expect(coinOf(container).dataset.phase).toBe(phase);
    expect(coinOf(container).style.width).toBe("10px");
  });
});

// What the style sheet shows of the coin in each phase, before any motion.
const expressions = ["asleep", "wink", "laugh", "smile", "frown"] as const;
type Expression = (typeof expressions)[number] | null;

describe("the style sheet's coin phases", () => {
  const looks: [CoinPhase | null, boolean, Expression][] = [
    [null, false, null],
    ["asleep", false, "asleep"],
    ["waking", true, "asleep"],
    ["hopping", true, "asleep"],
    ["laughing", true, "laugh"],
    ["idle", true, "laugh"],
    ["done", true, "laugh"],
    ["failed", false, "frown"],
    ["smile", true, "smile"],
    ["doze", true, "asleep"],
  ];

  it("covers every phase", () => {
    expect(looks.map(([phase]) => phase).filter(Boolean).sort()).toEqual([...coinPhases].sort());
  });

  it.each(looks.filter(([phase]) => phase !== null))("a coin kept in phase %s draws what that phase shows (gold %s, expression %s) and little else", (phase, gold, expression) => {
    const remove = installStyleSheet();
    try {
      const { container } = render(
        <span className="vm-root">
          <span className="vm-coin" data-phase={phase!}>
            <CoinFace only={phase!} />
          </span>
        </span>,
      );
      const drawn = (selector: string) => container.querySelector(selector) !== null;
      expect(drawn(".gold")).toBe(gold);
      if (gold) expect(getComputedStyle(container.querySelector(".gold")!).opacity).toBe("1");
      expect(drawn(`.face-${expression}`)).toBe(true);
      expect(getComputedStyle(container.querySelector(`.face-${expression}`)!).opacity).toBe("1");
      // The laughing coin's wink fades out under its laugh; no other expression is drawn.
      const others = expressions.filter((name) => name !== expression && !(phase === "laughing" && name === "wink"));
      expect(others.filter((name) => drawn(`.face-${name}`))).toEqual([]);
      const whole = render(<CoinFace />).container.querySelectorAll("*").length;
      expect(container.querySelectorAll("*").length).toBeLessThan(whole * 0.6);
    } finally {
      remove();
    }
  });

  it.each(looks)("phase %s: gold %s, expression %s", (phase, gold, expression) => {
    const remove = installStyleSheet();
    try {
      const { container } = render(
        <span className="vm-root">
          <span className="vm-coin" data-phase={phase ?? undefined}>
            <CoinFace />
          </span>
        </span>,
      );
      const opacity = (selector: string) => getComputedStyle(container.querySelector(selector)!).opacity;
      expect(opacity(".silver")).toBe("1");
      expect(opacity(".gold")).toBe(gold ? "1" : "0");
      for (const name of expressions) expect([name, opacity(`.face-${name}`)]).toEqual([name, name === expression ? "1" : "0"]);
      expect(opacity(".eyes-open")).toBe("1");
      expect(opacity(".eyes-shut")).toBe("0");
    } finally {
      remove();
    }
  });
});

describe("the coin under reduced motion", () => {
  interface Motion {
    animation?: string;
    name?: string;
    duration?: string;
    count?: string;
  }

  function motionOf(phase: CoinPhase, selector: string, reducedMotion: boolean): Motion {
    const remove = installStyleSheet({ reducedMotion });
    try {
      const { container } = render(
        <div className="vm-root">
          <span className="vm-coin" data-phase={phase}>
            <CoinFace />
          </span>
        </div>,
      );
      const style = getComputedStyle(container.querySelector(`.vm-root ${selector}`)!);
      return {
        animation: style.getPropertyValue("animation"),
        name: style.getPropertyValue("animation-name"),
        duration: style.getPropertyValue("animation-duration"),
        count: style.getPropertyValue("animation-iteration-count"),
      };
    } finally {
      cleanup();
      remove();
    }
  }

  it.each<[CoinPhase, string, Motion, Motion]>([
    // Everything else runs once, at once.
    ["asleep", ".vm-coin", { animation: "vm-coin-bob 3.6s ease-in-out infinite" }, { duration: "0.001s", count: "1" }],
    ["laughing", ".mouth-laugh", { animation: "vm-coin-mouth-pop 0.6s ease-out both" }, { duration: "0.001s", count: "1" }],
    ["idle", ".vm-coin-face", { animation: "vm-coin-giggle 1.4s ease-in-out infinite" }, { duration: "0.001s", count: "1" }],
    ["failed", ".vm-coin-face", { animation: "vm-coin-head-shake 0.5s ease-in-out" }, { duration: "0.001s", count: "1" }],
    // The gold still fades in, more slowly.
    ["waking", ".gold", { animation: "vm-coin-gold-in 0.4s ease-out both" }, { duration: "0.6s", count: "1" }],
    // The idle coin stops blinking with its eyes open.
    ["idle", ".eyes-open", { name: "vm-coin-blink-open", count: "infinite" }, { name: "none" }],
    ["idle", ".eyes-shut", { name: "vm-coin-blink-shut", count: "infinite" }, { name: "none" }],
  ])("%s %s", (phase, selector, normal, reduced) => {
    expect(motionOf(phase, selector, false)).toMatchObject(normal);
    expect(motionOf(phase, selector, true)).toMatchObject(reduced);
  });
});

describe("the asleep coin's bob", () => {
  // The engine moves a box on a layer of its own without painting it again, but not a drawing's parts.
  it.each<[string, () => ReactElement, string]>([
    ["a contact coin", () => <ContactCoin state="offline" />, ".vm-coin"],
    ["a pending contact's coin", () => <ContactCoin state="pending" />, ".vm-coin"],
    ["an asleep status coin", () => <StatusCoin asleep />, ".vm-coin"],
    // The logo's shadow and "z z" stay where they are while its coin bobs.
    ["the logo", () => <Logo phase="asleep" />, ".vm-coin-hop"],
  ])("moves the HTML box of %s, on a layer of its own, and nothing inside it", (_, draw, moved) => {
    const remove = installStyleSheet();
    try {
      const { container } = render(<div className="vm-root">{draw()}</div>);
      const bobbing = [...container.querySelectorAll<Element>("*")].filter((element) =>
        getComputedStyle(element).getPropertyValue("animation").startsWith("vm-coin-bob "),
      );
      expect(bobbing).toEqual([container.querySelector(moved)]);
      const [box] = bobbing;
      expect(box).toBeInstanceOf(HTMLElement);
      expect(getComputedStyle(box!).getPropertyValue("will-change")).toBe("transform");
    } finally {
      remove();
    }
  });
});
