// Dialogs leave a page: the buddy list hands them to dialog windows, the other pages post them on the bus.
import type { Dialog } from "./dialogs";
import { useWindowManager, type WindowManager } from "./windowManager";

/**
 * Whenever the page's dialog list holds dialogs that `keep` refuses (every dialog without `keep`), takes
 * them out in one step and hands them to the callback in list order. Answers the unsubscribe function.
 */
export function routeDialogs(
  callback: (dialog: Dialog) => void,
  keep?: (dialog: Dialog) => boolean,
  store: WindowManager = useWindowManager,
): () => void {
  const route = () => {
    const { dialogs } = store.getState();
    const leaving = dialogs.filter((d) => !keep?.(d));
    if (leaving.length === 0) return;
    store.setState({ dialogs: dialogs.filter((d) => keep?.(d)) });
    for (const dialog of leaving) callback(dialog);
  };
  const stop = store.subscribe((state, previous) => {
    if (state.dialogs !== previous.dialogs) route();
  });
  route();
  return stop;
}
