// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { mediaUrl } from "../core/adapters";
import { Avatar, avatarPresets, presetIdOf, PresetAvatar } from "./avatars";
import { CoinFace } from "./coins";
import { CameraIcon } from "./icons";

afterEach(cleanup);

function shown(container: HTMLElement) {
  const avatar = container.querySelector(".vm-avatar")!;
  if (avatar.querySelector(".vm-preset-avatar")) return "preset";
  const img = avatar.querySelector("img");
  if (img) return img.getAttribute("src");
  return `coin ${avatar.querySelector(".vm-coin")?.getAttribute("data-phase")}`;
}

describe("Avatar", () => {
  it.each<[string, string | null | undefined, string]>([
    ["a preset", "preset:wizard", "preset"],
    ["a service avatar path", "/api/messenger/avatars/u1/pic.png", mediaUrl("/api/messenger/avatars/u1/pic.png")],
    ["a remote address from a contact record", "https://tracker.example/pixel.png", "coin smile"],
    ["a protocol-relative address", "//tracker.example/pixel.png", "coin smile"],
    ["a data address", "data:image/png;base64,AAAA", "coin smile"],
    ["another media path", "/api/messenger/pictures/p1.png", "coin smile"],
    ["a path that climbs out of the avatars", "/api/messenger/avatars/../pictures/p1.png", "coin smile"],
    ["the bare avatars folder", "/api/messenger/avatars/", "coin smile"],
    ["a preset id without its prefix", "wizard", "coin smile"],
    ["an unknown preset", "preset:dragon", "coin smile"],
    ["an inherited property name as preset", "preset:constructor", "coin smile"],
    ["an empty value", "", "coin smile"],
    ["no value", null, "coin smile"],
    ["an undefined value", undefined, "coin smile"],
  ])("%s shows %s", (_what, src, expected) => {
    const { container } = render(<Avatar src={src} size={22} />);
    expect(shown(container)).toBe(expected);
  });

  it("loads a service picture through the page's media address, with an empty text alternative", () => {
    const { container } = render(<Avatar src="/api/messenger/avatars/a.png" size={34} mediaUrl={(path) => `media:${path}`} />);
    const img = container.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("media:/api/messenger/avatars/a.png");
    expect(img.getAttribute("alt")).toBe("");
    expect(container.querySelector<HTMLElement>(".vm-avatar")!.style.width).toBe("34px");
  });

  it("falls back to the coin when the picture fails, and does not load it again for the same value", () => {
    const { container, rerender } = render(<Avatar src="/api/messenger/avatars/a.png" size={22} />);
    fireEvent.error(container.querySelector("img")!);
    expect(shown(container)).toBe("coin smile");
    rerender(<Avatar src="/api/messenger/avatars/a.png" size={24} />);
    expect(shown(container)).toBe("coin smile");
    rerender(<Avatar src="/api/messenger/avatars/b.png" size={24} />);
    expect(shown(container)).toBe(mediaUrl("/api/messenger/avatars/b.png"));
  });

  it("greys an asleep avatar and puts the coin to sleep", () => {
    const { container } = render(<Avatar src={null} size={22} asleep />);
    expect(container.querySelector(".vm-avatar")!.getAttribute("data-asleep")).toBe("true");
    expect(shown(container)).toBe("coin asleep");
  });
});

describe("presets", () => {
  it("are the twelve in their order", () => {
    expect(avatarPresets.map((preset) => preset.name)).toEqual([
      "Sunny", "Spike", "Curls", "Capper", "Beanie", "DJ", "Bun", "Shades", "Nerd", "Punk", "Pigtails", "Wizard",
    ]);
  });

  it.each([
    ["preset:sunny", "sunny"],
    ["preset:wizard", "wizard"],
    ["preset:Wizard", undefined],
    ["preset:", undefined],
    ["wizard", undefined],
    ["preset:wizard ", undefined],
    [null, undefined],
  ])("presetIdOf(%j) is %s", (value, id) => {
    expect(presetIdOf(value)).toBe(id);
  });
});

describe("drawings shown together", () => {
  it("keep their gradient ids apart, and every reference points into its own drawing", () => {
    const { container } = render(
      <div>
        <CoinFace />
        <CoinFace />
        {avatarPresets.map((preset) => (
          <PresetAvatar key={preset.id} id={preset.id} />
        ))}
        <PresetAvatar id="sunny" />
        <CameraIcon />
        <CameraIcon />
      </div>,
    );
    const svgs = [...container.querySelectorAll("svg")];
    expect(svgs).toHaveLength(2 + avatarPresets.length + 1 + 2);
    const ids = [...container.querySelectorAll("[id]")].map((element) => element.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const svg of svgs) {
      const own = new Set([...svg.querySelectorAll("[id]")].map((element) => element.id));
      const references = [...svg.querySelectorAll("[fill]")].flatMap((element) => {
        const reference = /^url\(#(.+)\)$/.exec(element.getAttribute("fill")!);
        return reference ? [reference[1]] : [];
      });
      expect(references.length).toBeGreaterThan(0);
      for (const reference of references) expect(own.has(reference!)).toBe(true);
    }
  });
});
