// What every page's start-up shares: its native side, its client, its bus, and mounting its root.
import type { ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { createBuddyListAdapters, createWindowAdapters, type Adapters } from "../core/adapters";
import { MessengerClient } from "../core/client";
import { openBus, chatsBusName, type Bus } from "./bus";
import { desktop, type Desktop } from "./desktop";
import { interceptLinks } from "./links";
import { applyTheme } from "./theme";
import { createFrameOps, createSelfWindow, type FrameOps, type SelfWindow } from "./windows";
import { PageErrorBoundary } from "./PageErrorBoundary";
import { PageRoot } from "./providers";
import "../ui/styles.css";

export interface PageBase {
  native: Desktop;
  adapters: Adapters;
  client: MessengerClient;
  bus: Bus;
  self: SelfWindow;
  frame: FrameOps;
}

/**
 * Builds the page's client over its adapters (the buddy list's lead, the others' follow), opens the
 * `chats` bus and applies the theme; every page but the call page hands outside links to the browser.
 */
export async function startPage({ leader, peer = "", links = true }: { leader: boolean; peer?: string; links?: boolean }): Promise<PageBase> {
  const native = desktop();
  applyTheme();
  if (links) interceptLinks((url) => void native.commands.openLink(url).catch(() => {}));
  const adapters = leader ? createBuddyListAdapters(native) : createWindowAdapters(native, peer);
  const client = new MessengerClient({
    ...adapters,
    window,
    document,
    ...(leader ? { leader: () => true } : {}),
  });
  const bus = await openBus(native.events, chatsBusName);
  return {
    native,
    adapters,
    client,
    bus,
    self: createSelfWindow(native.windows),
    frame: createFrameOps(native.windows, () => native.commands.shake()),
  };
}

/** Renders the page's root inside `PageRoot` and the page's error boundary into the element "root". */
export function renderPage(page: ReactNode): void {
  const element = document.getElementById("root");
  if (!element) throw new Error("The page has no root element");
  // The messenger's look and the page's tooltips apply inside `vm-root`.
  element.classList.add("vm-root");
  createRoot(element).render(
    <PageRoot>
      <PageErrorBoundary>{page}</PageErrorBoundary>
    </PageRoot>,
  );
}

/** Connects the client, starts it, and renders the page's root inside `PageRoot`. */
export function mountPage(base: PageBase, page: ReactNode): void {
  base.client.connect();
  void base.client.start().catch(() => {});
  renderPage(page);
}
