// The page's toasts, newest last, each with its close button.
import { dismissToast, useToasts } from "../app/toasts";

export function ToastView() {
  const items = useToasts((state) => state.items);
  if (items.length === 0) return null;
  return (
    <div className="vm-toasts" role="status" aria-live="polite">
      {items.map((toast) => (
        <div key={toast.id} className="vm-toast">
          <div className="vm-toast-title">{toast.title}</div>
          <div className="vm-toast-body">{toast.body}</div>
          <button type="button" className="vm-toast-close" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
