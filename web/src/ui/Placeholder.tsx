import { TitleBar } from "./TitleBar";

/** A window with its frame and one line of text: what a page shows until its content is built. */
export function Placeholder({ text }: { text: string }) {
  return (
    <div className="vm-window">
      <TitleBar />
      <main className="vm-window-body">
        <p>{text}</p>
      </main>
    </div>
  );
}
