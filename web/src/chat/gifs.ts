// GIF search for the composer: cleaning the query, the search's pages with their stale-answer guard,
// and fetching a picked GIF through the media scheme into a picture ready to send.
import { systemClock, type Clock, type TimerId } from "../core/clock";
import type { Gif } from "../core/records";
import { ByteReadError, xhrBlob } from "../core/xhr";
import { PictureError, preparePicture, type PreparedPicture } from "./preparePicture";

/** How long the typed query rests before it is searched. */
export const gifSearchDelay = 300;
export const maxGifQueryTyped = 60;
const maxGifQuery = 50;

export const gifMessages = {
  unreachable: "Can't reach vorn.",
  didNotLoad: "That GIF didn't load. Try another.",
  searchSilent: "GIF search isn't answering.",
} as const;

/** The query as searched: white space runs made one space, trimmed, cut to 50 characters, lower-cased. */
export function gifQuery(text: string): string {
  return [...text.replace(/\s+/g, " ").trim()].slice(0, maxGifQuery).join("").toLowerCase();
}

/** The service path of a GIF's small preview, or of the full GIF. */
export function gifPath(id: string, size?: "full"): string {
  // The id is the service's, but it stays one path segment whatever it holds.
  return `/api/messenger/gifs/${encodeURIComponent(id)}${size === "full" ? "?size=full" : ""}`;
}

export interface GifResults {
  query: string;
  gifs: Gif[];
  /** The offset of the next page; null when there is none. */
  next: number | null;
  loading: boolean;
  error: string | null;
}

/** One page of the service's search, as `MessengerClient.searchGifs` answers it. */
export type GifSearch = (query: string, offset: number) => Promise<{ gifs: unknown; next: unknown }>;

export interface GifSearchStore {
  get(): GifResults;
  subscribe(listener: () => void): () => void;
  /** The field's text changed: its cleaned query is searched 300 ms later, or at once when empty. */
  type(text: string): void;
  /** The next page of the shown results, unless one is loading, there is none, or the last load failed. */
  more(): void;
  dispose(): void;
}

function isGif(value: unknown): value is Gif {
  if (typeof value !== "object" || value === null) return false;
  const { id, title, width, height } = value as Record<string, unknown>;
  const side = (n: unknown) => typeof n === "number" && Number.isFinite(n) && n > 0;
  return typeof id === "string" && id !== "" && typeof title === "string" && side(width) && side(height);
}

/** The listed GIFs followed by those of the page whose ids are not listed yet. */
function withoutRepeats(listed: readonly Gif[], page: unknown): Gif[] {
  const merged = [...listed];
  const seen = new Set(listed.map((gif) => gif.id));
  for (const gif of Array.isArray(page) ? page : []) {
    if (!isGif(gif) || seen.has(gif.id)) continue;
    seen.add(gif.id);
    merged.push(gif);
  }
  return merged;
}

function nextOffset(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null;
}

function searchFailureText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : gifMessages.searchSilent;
}

export function createGifSearch(search: GifSearch, clock: Clock = systemClock): GifSearchStore {
  let results: GifResults = { query: "", gifs: [], next: 0, loading: true, error: null };
  let scheduledQuery: string | null = null;
  let timer: TimerId | undefined;
  let latest = 0;
  let disposed = false;
  const listeners = new Set<() => void>();

  const set = (next: GifResults) => {
    results = next;
    for (const listener of [...listeners]) listener();
  };

  const load = (query: string, offset: number) => {
    const request = ++latest;
    set(offset === 0 ? { query, gifs: [], next: 0, loading: true, error: null } : { ...results, loading: true, error: null });
    const current = () => !disposed && request === latest;
    search(query, offset).then(
      (answer) => {
        if (!current()) return;
        set({ ...results, gifs: withoutRepeats(offset === 0 ? [] : results.gifs, answer.gifs), next: nextOffset(answer.next), loading: false });
      },
      (failure: unknown) => {
        if (current()) set({ ...results, loading: false, error: searchFailureText(failure) });
      },
    );
  };

  const cancelScheduled = () => {
    if (timer !== undefined) clock.clearTimeout(timer);
    timer = undefined;
  };

  return {
    get: () => results,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    type(text) {
      const query = gifQuery(text);
      if (query === scheduledQuery) return;
      scheduledQuery = query;
      cancelScheduled();
      if (query === "") {
        load(query, 0);
        return;
      }
      timer = clock.setTimeout(() => {
        timer = undefined;
        load(query, 0);
      }, gifSearchDelay);
    },
    more() {
      if (results.loading || results.next === null || results.error !== null) return;
      load(results.query, results.next);
    },
    dispose() {
      disposed = true;
      cancelScheduled();
      listeners.clear();
    },
  };
}

/** Reads the bytes at a media-scheme address as a blob of the given type; `xhrBlob` in the page. */
export type BlobReader = (url: string, type: string) => Promise<Blob>;

function serviceMessage(body: ArrayBuffer | undefined): string | undefined {
  if (!body) return undefined;
  try {
    const message = (JSON.parse(new TextDecoder().decode(body)) as { error?: { message?: unknown } } | null)?.error?.message;
    return typeof message === "string" && message !== "" ? message : undefined;
  } catch {
    return undefined;
  }
}

/** The full GIF, fetched through the media scheme and prepared for sending; fails with a `PictureError`. */
export async function fetchGifPicture(id: string, mediaUrl: (path: string) => string, read: BlobReader = xhrBlob): Promise<PreparedPicture> {
  let body: Blob;
  try {
    // Whatever type the answer names, the body is sent as the GIF it was asked for.
    body = await read(mediaUrl(gifPath(id, "full")), "image/gif");
  } catch (failure) {
    if (failure instanceof ByteReadError && failure.failure === "refused") throw new PictureError(serviceMessage(failure.body) ?? gifMessages.didNotLoad);
    throw new PictureError(gifMessages.unreachable);
  }
  return preparePicture(body);
}
