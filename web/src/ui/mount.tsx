import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";

/** Renders a page's root component into its empty root element. */
export function mount(page: ReactNode): void {
  const element = document.getElementById("root");
  if (!element) throw new Error("The page has no root element");
  createRoot(element).render(<StrictMode>{page}</StrictMode>);
}
