// The page's native side inside the desktop shell: the commands, the events and the window operations.
import { commandsOver, type Native } from "../core/native";
import { bridge } from "../native/bridge";
import { shellWindows, type ShellWindows } from "./windows";

/** Whether the page runs inside the desktop shell. */
export function inShell(): boolean {
  return typeof window !== "undefined" && window.__vorn !== undefined;
}

export interface Desktop extends Native {
  /** The label of this page's window, as the shell knows it. */
  label: string;
  windows: ShellWindows;
}

export function desktop(): Desktop {
  const native = bridge();
  const invoke = (command: string, args: Record<string, unknown>) => native.invoke(command, args);
  return {
    label: native.label,
    commands: commandsOver(invoke),
    events: {
      listen: (event, handler) => native.listen(event, handler),
      emit: (event, payload) => native.emit(event, payload),
    },
    windows: shellWindows(invoke),
  };
}
