// What the conversation view needs of the page that jsdom does not give: a size observer that sees
// nothing (no line ever changes size here) and a log that scrolls nowhere.
export function stubViewDom(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Element.prototype.scrollTo ??= function () {};
}
