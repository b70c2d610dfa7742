// What the bridge's page script (bridge_page.js) meets in a document: the settings the shell runs it
// with, Qt's web channel client (run just before it) and the engine's channel transport.

interface BridgeSettings {
  // The window's label.
  label: string;
  // The window's theme as the document starts: "dark", "light", or "" when the shell tells none.
  theme: string;
  // From this many UTF-16 units on, a string argument waits in the page for the shell to take it.
  heldFrom: number;
  // The largest piece, in UTF-16 units, that the shell takes of such a string at a time.
  heldPiece: number;
  // The URL under which a held answer's pieces are fetched: the prefix, then a ref.
  heldAt: string;
}

// A message on the engine's transport, as Qt's client reads and writes it.
interface ChannelTransport {
  send(data: string): void;
  onmessage: ((event: { data: unknown }) => void) | null;
}

interface QtSignal<Arguments extends unknown[]> {
  connect(handler: (...values: Arguments) => void): void;
}

// The shell's endpoint object, as the web channel shows it.
interface BridgeEndpointObject {
  call(header: string, texts: string[]): void;
  call_held(header: string, texts: string[], refs: string[]): void;
  note_theme(theme: string): void;
  answer: QtSignal<[header: string, text: string]>;
  answer_held: QtSignal<[header: string, refs: string]>;
  event: QtSignal<[message: string]>;
}

declare class QWebChannel {
  constructor(transport: ChannelTransport, ready: (channel: { objects: { vorn: BridgeEndpointObject } }) => void);
}

declare const qt: { webChannelTransport: ChannelTransport };

// One call as it goes to the shell: its JSON header, its string arguments, and for each of them the
// refs of its pieces when it waits in the page ("" when it goes along).
interface BridgeRequest {
  header: string;
  texts: string[];
  refs: string[];
}

// An answer's header as the shell writes it.
interface BridgeAnswer {
  id: number;
  page?: string;
  ok?: boolean;
  text?: boolean; // the value is the string beside the header
  value?: unknown;
}
