// The last guard of every page: a fault while drawing it shows a plain message, never an empty window.
import { Component, type ErrorInfo, type ReactNode } from "react";

export const pageFaultText = "Something went wrong in this window, so it can't show its contents.";

interface State {
  failed: boolean;
}

/** Shows `children`, or, once drawing them has failed, a message with a button that loads the page again. */
export class PageErrorBoundary extends Component<{ children: ReactNode; reload?: () => void }, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    // The page's log is the only trace of what went wrong; the window says no more than that it did.
    console.error("The page could not be drawn:", error, info.componentStack);
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? (() => location.reload());
    return (
      <div
        role="alert"
        className="vm-page-fault"
        style={{
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          justifyContent: "center",
          gap: 10,
          height: "100%",
          minHeight: "100vh",
          padding: 16,
          boxSizing: "border-box",
          textAlign: "center",
          background: "var(--vm-body)",
          color: "var(--vm-text)",
        }}
      >
        <p style={{ margin: 0 }}>{pageFaultText}</p>
        <button type="button" className="vm-btn" onClick={reload}>
          Reload
        </button>
      </div>
    );
  }
}
