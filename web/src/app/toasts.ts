// The toast store: at most three, newest last, each removed 5 s after it was (last) shown.
import { create } from "zustand";

export interface Toast {
  id: string;
  handle?: string;
  avatar?: string | null;
  title: string;
  body: string;
}

export const toastLimit = 3;
export const toastLifetimeMs = 5000;

interface ToastState {
  items: Toast[];
}

export const useToasts = create<ToastState>()(() => ({ items: [] }));

const timers = new Map<string, ReturnType<typeof setTimeout>>();

function stopTimer(id: string): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
}

/** Shows a toast, replacing one with the same id, and (re)starts its removal timer. */
export function showToast(toast: Toast): void {
  const items = [...useToasts.getState().items.filter((t) => t.id !== toast.id), toast];
  const kept = items.slice(-toastLimit);
  for (const dropped of items.slice(0, items.length - kept.length)) stopTimer(dropped.id);
  useToasts.setState({ items: kept });
  stopTimer(toast.id);
  timers.set(
    toast.id,
    setTimeout(() => {
      timers.delete(toast.id);
      useToasts.setState({ items: useToasts.getState().items.filter((t) => t.id !== toast.id) });
    }, toastLifetimeMs),
  );
}

export function dismissToast(id: string): void {
  stopTimer(id);
  useToasts.setState({ items: useToasts.getState().items.filter((t) => t.id !== id) });
}

/** Cancels every pending removal timer (the view showing the toasts is going away). */
export function clearToastTimers(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
}
