// The composer's state and operations: the draft, the picture staged to go with it, sending, BUZZ and
// emoticons put in at the caret. The text box holds the typed text: it is read when it is sent, and
// a keystroke only takes note of it (the typing mark, and the draft's shape for the Send button).
import { useCallback, useEffect, useRef, useState } from "react";
import { useClient } from "../app/providers";
import type { TextStyle } from "../core/textStyle";
import { createDraft, type Draft } from "./draft";
import { PictureError, pictureMessages, preparePicture, releaseLocalUrl, type PreparedPicture } from "./preparePicture";

export interface ComposerOptions {
  peer: string;
  /** Online and the peer an accepted contact: what a BUZZ needs. */
  canSend: boolean;
  /**
   * A text or a staged picture can be sent: online or reconnecting (it then shows pending and waits in
   * the queue until the client is back), and the peer an accepted contact.
   */
  canQueue: boolean;
  /** The style texts are sent in. */
  style: TextStyle;
  /** Called after a send or BUZZ the client took: the view scrolls to the new line and drops its divider. */
  onSent: (kind: "send" | "buzz") => void;
}

export interface ComposerState {
  /** Whether a send is taken now (see `ComposerOptions.canQueue`). */
  canQueue: boolean;
  draft: Draft;
  staged: PreparedPicture | null;
  preparing: boolean;
  error: string | null;
  /** Takes note of the text the box holds now (after the user changed it). */
  typed(text: string): void;
  /** Prepares a picture dropped or pasted: it never takes a failed line's place. */
  prepare(file: File): Promise<void>;
  /** Opens the chooser for a new picture (the toolbar's button). */
  choosePicture(): void;
  /** The chooser answered with a file: prepared for the line the chooser was opened for, if any. */
  chosen(file: File): Promise<void>;
  unstage(): void;
  dismissError(): void;
  send(): boolean;
  buzz(): void;
  /** Sends a picked GIF at once, without a caption. */
  sendGif(gif: PreparedPicture): void;
  /** The picture chooser the composer shows (a file input). */
  chooser: React.RefObject<HTMLInputElement | null>;
  /**
   * Asks for a failed picture again: opens the chooser, with the line's caption in an empty field; the
   * picture chosen there, once sent, goes in the failed line's place.
   */
  chooseAgain(lineId: string, caption: string): void;
  /** The text field, so emoticons land at its caret and the view can focus it. */
  field: React.RefObject<HTMLTextAreaElement | null>;
  insert(code: string): void;
}

/** The composer's state and operations; the view owns it so that drops on the whole column reach it. */
export function useComposer({ peer, canSend, canQueue, style, onSent }: ComposerOptions): ComposerState {
  const client = useClient();
  const [draft] = useState(createDraft);
  const [staged, setStaged] = useState<PreparedPicture | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement | null>(null);
  const chooser = useRef<HTMLInputElement | null>(null);
  /**
   * The failed picture line the chooser was opened for. A cancelled chooser tells the page nothing, so
   * this lasts until the chooser answers or the user picks a picture another way.
   */
  const asking = useRef<string | null>(null);
  /** The failed picture line the staged picture replaces: only a picture chosen for it does. */
  const stagedFor = useRef<string | null>(null);
  const stagedRef = useRef<PreparedPicture | null>(null);
  const sentLocal = useRef<string | undefined>(undefined);
  // Counts preparations, so that only the latest one stages its picture.
  const preparation = useRef(0);

  const restage = useCallback((next: PreparedPicture | null) => {
    const previous = stagedRef.current;
    if (previous && previous.local !== sentLocal.current && previous !== next) releaseLocalUrl(previous.local);
    stagedRef.current = next;
    setStaged(next);
  }, []);

  // A staged picture nobody sent is let go with the view, and so is one still being prepared.
  useEffect(() => () => {
    preparation.current += 1;
    const left = stagedRef.current;
    if (left && left.local !== sentLocal.current) releaseLocalUrl(left.local);
  }, []);

  // The text last taken note of: the change event that follows the input events of an edit brings
  // the same text again, and is no new keystroke.
  const noted = useRef("");

  const typedNow = () => field.current?.value ?? "";

  const typed = (value: string) => {
    if (value === noted.current) return;
    noted.current = value;
    draft.note(value);
    if (value) client.typing(peer);
    else client.stopTyping(peer);
  };

  const emptyField = () => {
    if (field.current) field.current.value = "";
    noted.current = "";
    draft.note("");
  };

  const prepareFor = async (file: File, replaces: string | null) => {
    const turn = ++preparation.current;
    // The strip shows the new picture's progress or failure from now on, so the picture it showed
    // before goes: a picture the user no longer sees is never sent.
    restage(null);
    stagedFor.current = null;
    setError(null);
    setPreparing(true);
    try {
      const picture = await preparePicture(file);
      if (turn !== preparation.current) {
        releaseLocalUrl(picture.local);
        return;
      }
      restage(picture);
      stagedFor.current = replaces;
      field.current?.focus();
    } catch (failure) {
      if (turn === preparation.current) setError(failure instanceof PictureError ? failure.message : pictureMessages.unreadable);
    } finally {
      if (turn === preparation.current) setPreparing(false);
    }
  };

  const send = () => {
    if (!canQueue) return false;
    const text = typedNow();
    const picture = stagedRef.current;
    if (picture) {
      const replaces = stagedFor.current ? [stagedFor.current] : [];
      if (!client.sendPicture(peer, picture, text, ...replaces)) return false;
      sentLocal.current = picture.local;
      restage(null);
      stagedFor.current = null;
    } else if (!client.send(peer, text, style)) {
      return false;
    }
    emptyField();
    onSent("send");
    return true;
  };

  const buzz = () => {
    if (!canSend) return;
    onSent("buzz");
    client.buzz(peer);
  };

  const sendGif = (gif: PreparedPicture) => {
    if (!client.sendPicture(peer, gif)) releaseLocalUrl(gif.local);
    onSent("send");
  };

  const insert = (code: string) => {
    const input = field.current;
    const before = typedNow();
    const start = input ? input.selectionStart : before.length;
    const end = input ? input.selectionEnd : before.length;
    const added = `${code} `;
    const text = before.slice(0, start) + added + before.slice(end);
    if (input) input.value = text;
    typed(text);
    requestAnimationFrame(() => {
      const target = field.current;
      if (!target) return;
      target.focus();
      target.setSelectionRange(start + added.length, start + added.length);
    });
  };

  return {
    canQueue,
    draft,
    staged,
    preparing,
    error,
    typed,
    prepare: (file) => {
      asking.current = null;
      return prepareFor(file, null);
    },
    choosePicture: () => {
      asking.current = null;
      chooser.current?.click();
    },
    chosen: (file) => {
      const replaces = asking.current;
      asking.current = null;
      return prepareFor(file, replaces);
    },
    unstage: () => {
      stagedFor.current = null;
      restage(null);
    },
    dismissError: () => setError(null),
    send,
    buzz,
    sendGif,
    field,
    insert,
    chooser,
    chooseAgain: (lineId, caption) => {
      asking.current = lineId;
      if (caption && typedNow() === "") {
        if (field.current) field.current.value = caption;
        typed(caption);
      }
      chooser.current?.click();
    },
  };
}
