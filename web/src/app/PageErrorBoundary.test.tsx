// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PageErrorBoundary, pageFaultText } from "./PageErrorBoundary";
import { renderPage } from "./start";

function Broken(): never {
  throw new TypeError("Cannot read properties of null (reading 'style')");
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe("the page's error boundary", () => {
  it("shows a plain message and a way to load the page again in place of a page that failed to draw", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = vi.fn();
    render(
      <PageErrorBoundary reload={reload}>
        <p>the buddy list</p>
        <Broken />
      </PageErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent(pageFaultText);
    expect(screen.queryByText("the buddy list")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(reload).toHaveBeenCalledOnce();
    // The fault itself goes to the page's log.
    expect(console.error).toHaveBeenCalledWith("The page could not be drawn:", expect.any(TypeError), expect.any(String));
  });

  it("stands around every page drawn by the shared start-up", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const root = document.createElement("div");
    root.id = "root";
    document.body.append(root);
    await act(async () => renderPage(<Broken />));
    expect(root).toHaveTextContent(pageFaultText);
  });
});
