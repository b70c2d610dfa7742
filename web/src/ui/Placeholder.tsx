import { TitleBar } from "./TitleBar";

/** A window with its frame and one line of text: what a page shows until its content is built. */
export function Placeholder({ text }: { text: string }) {
  return (
    <section className="vm-root vm-win" data-sheet="true" data-active="true">
      <TitleBar />
      <main className="vm-body">
        <p className="p-3">{text}</p>
      </main>
    </section>
  );
}
