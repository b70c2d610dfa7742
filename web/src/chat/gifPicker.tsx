// The composer's GIF button and its panel: search the service's GIFs, scroll through pages of them,
// and pick one, which is fetched and handed on as a picture ready to send.
import * as Popover from "@radix-ui/react-popover";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useKeepInWindow } from "../app/keepInWindow";
import { useMediaUrl } from "../app/platform";
import { useClient } from "../app/providers";
import type { Gif } from "../core/records";
import { createGifSearch, fetchGifPicture, gifMessages, gifPath, gifQuery, maxGifQueryTyped, type GifResults, type GifSearchStore } from "./gifs";
import { PictureError, releaseLocalUrl, type PreparedPicture } from "./preparePicture";
import "./gifs.css";

/** How near the grid's bottom a scroll asks for the next page, in pixels. */
const moreWithin = 160;

const initialResults: GifResults = { query: "", gifs: [], next: 0, loading: true, error: null };

/** The footer's status: the first that applies, and whether it is an error. */
export function gifStatus(results: GifResults, fetching: boolean, pickError: string | null): { text: string; error: boolean } | null {
  if (pickError !== null) return { text: pickError, error: true };
  if (fetching) return { text: "Getting the GIF ready…", error: false };
  if (results.error !== null) return { text: results.error, error: true };
  if (results.loading && results.gifs.length === 0) return { text: "Loading…", error: false };
  if (!results.loading && results.gifs.length === 0) return { text: `No GIFs for “${results.query}”`, error: false };
  return null;
}

export function GifPicker({ onPick }: { onPick: (picture: PreparedPicture) => void }) {
  const client = useClient();
  const mediaUrl = useMediaUrl();
  const [text, setText] = useState("");
  const [results, setResults] = useState(initialResults);
  const [fetching, setFetching] = useState<string | null>(null);
  const [pickError, setPickError] = useState<string | null>(null);
  const store = useRef<GifSearchStore | null>(null);
  const fetchingId = useRef<string | null>(null);
  const shown = useRef(true);
  const grid = useRef<HTMLDivElement>(null);
  const typed = useRef(text);
  typed.current = text;

  useEffect(() => {
    const search = createGifSearch((query, offset) => client.searchGifs(query, offset));
    store.current = search;
    const unsubscribe = search.subscribe(() => setResults(search.get()));
    search.type(typed.current);
    return () => {
      unsubscribe();
      search.dispose();
      store.current = null;
    };
  }, [client]);

  useEffect(() => store.current?.type(text), [text]);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const pick = async (gif: Gif) => {
    if (fetchingId.current !== null) return;
    fetchingId.current = gif.id;
    setFetching(gif.id);
    setPickError(null);
    try {
      const picture = await fetchGifPicture(gif.id, mediaUrl);
      // A picker closed meanwhile sends nothing.
      if (shown.current) onPick(picture);
      else releaseLocalUrl(picture.local);
    } catch (failure) {
      if (shown.current) setPickError(failure instanceof PictureError ? failure.message : gifMessages.didNotLoad);
    } finally {
      fetchingId.current = null;
      if (shown.current) setFetching(null);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    const first = results.gifs[0];
    if (first && results.query === gifQuery(text)) void pick(first);
  };

  const onScroll = () => {
    const el = grid.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight <= moreWithin) store.current?.more();
  };

  const status = gifStatus(results, fetching !== null, pickError);
  return (
    <div className="vm-gif-picker">
      <input
        className="vm-input vm-gif-search"
        type="text"
        placeholder="Search GIPHY"
        aria-label="Search GIFs"
        maxLength={maxGifQueryTyped}
        value={text}
        onChange={(event) => setText(event.target.value.slice(0, maxGifQueryTyped))}
        onKeyDown={onKeyDown}
      />
      <div className="vm-gif-heading vm-muted">{gifQuery(text) ? "Results" : "Trending"}</div>
      <div ref={grid} className="vm-gif-grid" role="listbox" aria-label="GIFs" aria-busy={results.loading || fetching !== null} onScroll={onScroll}>
        {results.gifs.map((gif) => (
          <button
            key={gif.id}
            type="button"
            role="option"
            className="vm-gif"
            title={gif.title}
            aria-selected={fetching === gif.id}
            disabled={fetching !== null && fetching !== gif.id}
            style={{ aspectRatio: `${gif.width} / ${gif.height}` }}
            onClick={() => void pick(gif)}
          >
            <img src={mediaUrl(gifPath(gif.id))} alt={gif.title} loading="lazy" draggable={false} />
          </button>
        ))}
      </div>
      <div className="vm-gif-foot">
        <span className={status?.error ? "vm-gif-status vm-error" : "vm-gif-status"} role="status">
          {status?.text}
        </span>
        <b>Powered by GIPHY</b>
      </div>
    </div>
  );
}

/** The toolbar's "Send a GIF" button with the picker in a popover above it; a pick closes it. */
export function GifButton({ onPick, disabled }: { onPick: (picture: PreparedPicture) => void; disabled: boolean }) {
  const [open, setOpen] = useState(false);
  const keepInWindow = useKeepInWindow();
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="vm-ibtn vm-tool vm-gif-btn" title="Send a GIF" aria-label="Send a GIF" disabled={disabled}>
          <span className="vm-gif-icon" aria-hidden="true">
            GIF
          </span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={keepInWindow}
          className="vm-popover vm-root vm-gif-panel"
          side="top"
          align="start"
          sideOffset={4}
          collisionPadding={8}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            (event.currentTarget as HTMLElement).querySelector<HTMLInputElement>(".vm-gif-search")?.focus();
          }}
        >
          <GifPicker
            onPick={(picture) => {
              setOpen(false);
              onPick(picture);
            }}
          />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
