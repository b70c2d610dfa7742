// The composer: the toolbar with text style, emoticons, formatting, picture and BUZZ, the staging strip
// of a picture about to be sent, the text field with its Send button, and the over-limit line.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import * as Popover from "@radix-ui/react-popover";
import { useClient, useClientState } from "../app/providers";
import { limits } from "../core/limits";
import { codePointLength } from "../core/text";
import { textColors, textFonts, type TextColor, type TextFont, type TextStyle } from "../core/textStyle";
import { EmoticonArt } from "../ui/emoticonArt";
import { emoticons } from "../ui/emoticons";
import { GifButton } from "./gifPicker";
import { BuzzIcon, FormatIcon, PictureIcon } from "./icons";
import { PictureError, pictureMessages, preparePicture, releaseLocalUrl, type PreparedPicture } from "./preparePicture";

export const pictureAccept = "image/png,image/jpeg,image/webp,image/gif,image/avif";

export interface ComposerOptions {
  peer: string;
  /** Online and the peer an accepted contact. */
  canSend: boolean;
  /** The style texts are sent in. */
  style: TextStyle;
  /** Called after a send or BUZZ the client took: the view scrolls to the new line and drops its divider. */
  onSent: (kind: "send" | "buzz") => void;
}

/**
 * The typed text, kept outside React state: only the text field, its Send button and the over-limit
 * line read it, so a keystroke redraws those and not the conversation around them.
 */
export interface Draft {
  get(): string;
  set(text: string): void;
  subscribe(listener: () => void): () => void;
}

function createDraft(): Draft {
  let text = "";
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set(next) {
      if (next === text) return;
      text = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The typed text, for a component that shows it or something that follows from it. */
function useDraftText(draft: Draft): string {
  return useSyncExternalStore(draft.subscribe, draft.get, draft.get);
}

/** How many code points the text is over the limit, or 0. */
function overLimitBy(text: string): number {
  return Math.max(0, codePointLength(text) - limits.maxMessageChars);
}

export interface ComposerState {
  draft: Draft;
  staged: PreparedPicture | null;
  preparing: boolean;
  error: string | null;
  setText(text: string): void;
  prepare(file: File): Promise<void>;
  unstage(): void;
  dismissError(): void;
  send(): boolean;
  buzz(): void;
  /** Sends a picked GIF at once, without a caption. */
  sendGif(gif: PreparedPicture): void;
  /** The text field, so emoticons land at its caret and the view can focus it. */
  field: React.RefObject<HTMLTextAreaElement | null>;
  insert(code: string): void;
}

/** The composer's state and operations; the view owns it so that drops on the whole column reach it. */
export function useComposer({ peer, canSend, style, onSent }: ComposerOptions): ComposerState {
  const client = useClient();
  const [draft] = useState(createDraft);
  const [staged, setStaged] = useState<PreparedPicture | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLTextAreaElement | null>(null);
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

  // The box's own value: a key can arrive before the render that follows the text it was given.
  const typedNow = () => field.current?.value ?? draft.get();

  const setText = (value: string) => {
    draft.set(value);
    if (value) client.typing(peer);
    else client.stopTyping(peer);
  };

  // The box is emptied at once too: when its text never reached the draft, the draft is empty
  // already and React would leave the sent text standing in the box.
  const emptyField = () => {
    if (field.current) field.current.value = "";
    draft.set("");
  };

  const prepare = async (file: File) => {
    const turn = ++preparation.current;
    // The strip shows the new picture's progress or failure from now on, so the picture it showed
    // before goes: a picture the user no longer sees is never sent.
    restage(null);
    setError(null);
    setPreparing(true);
    try {
      const picture = await preparePicture(file);
      if (turn !== preparation.current) {
        releaseLocalUrl(picture.local);
        return;
      }
      restage(picture);
      field.current?.focus();
    } catch (failure) {
      if (turn === preparation.current) setError(failure instanceof PictureError ? failure.message : pictureMessages.unreadable);
    } finally {
      if (turn === preparation.current) setPreparing(false);
    }
  };

  const send = () => {
    if (!canSend) return false;
    const typed = typedNow();
    const picture = stagedRef.current;
    if (picture) {
      if (!client.sendPicture(peer, picture, typed)) return false;
      sentLocal.current = picture.local;
      restage(null);
    } else if (!client.send(peer, typed, style)) {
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
    const typed = typedNow();
    const start = input ? input.selectionStart : typed.length;
    const end = input ? input.selectionEnd : typed.length;
    const added = `${code} `;
    setText(typed.slice(0, start) + added + typed.slice(end));
    requestAnimationFrame(() => {
      const target = field.current;
      if (!target) return;
      target.focus();
      target.setSelectionRange(start + added.length, start + added.length);
    });
  };

  return {
    draft,
    staged,
    preparing,
    error,
    setText,
    prepare,
    unstage: () => restage(null),
    dismissError: () => setError(null),
    send,
    buzz,
    sendGif,
    field,
    insert,
  };
}

function IconButton({ label, title, disabled, pressed, onClick, children }: {
  label: string;
  title?: string;
  disabled?: boolean;
  pressed?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="vm-ibtn vm-tool"
      aria-label={label}
      title={title ?? label}
      disabled={disabled}
      aria-pressed={pressed}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function ColorPicker({ value, onChange }: { value: TextColor; onChange: (color: TextColor) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="vm-ibtn vm-color-btn" title="Text color" aria-label="Text color">
          <span className="vm-color-a">A</span>
          <span className="vm-color-bar" style={{ background: textColors[value].light }} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="vm-popover vm-root vm-swatches" sideOffset={4} align="start">
          {(Object.keys(textColors) as TextColor[]).map((key) => (
            <button
              key={key}
              type="button"
              className="vm-swatch"
              title={textColors[key].label}
              aria-label={textColors[key].label}
              aria-pressed={key === value}
              style={{ background: textColors[key].light }}
              onClick={() => {
                onChange(key);
                setOpen(false);
              }}
            />
          ))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function EmoticonPicker({ onPick }: { onPick: (code: string) => void }) {
  const [open, setOpen] = useState(false);
  const [hovered, setHovered] = useState<(typeof emoticons)[number] | null>(null);
  // After a pick the keyboard belongs to the message box (the pick puts it there), not to the button
  // the popover would hand it back to; closed without a pick, it goes back to the button.
  const picked = useRef(false);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="vm-ibtn vm-tool vm-emo-btn" title="Emoticons" aria-label="Emoticons">
          <span className="vm-emo" style={{ width: 22, height: 22 }}>
            <EmoticonArt id="cool" />
          </span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          className="vm-popover vm-root vm-emo-picker"
          sideOffset={4}
          align="start"
          onCloseAutoFocus={(event) => {
            if (picked.current) event.preventDefault();
            picked.current = false;
          }}
        >
          <div role="listbox" aria-label="Emoticons" className="vm-emo-grid">
            {emoticons.map((e) => (
              <button
                key={e.id}
                type="button"
                role="option"
                aria-selected={false}
                className="vm-emo-pick"
                aria-label={`${e.name} ${e.codes[0]}`}
                title={`${e.name}  ${e.codes[0]}`}
                onPointerEnter={() => setHovered(e)}
                onPointerLeave={() => setHovered(null)}
                onFocus={() => setHovered(e)}
                onBlur={() => setHovered(null)}
                onClick={() => {
                  picked.current = true;
                  onPick(e.codes[0]!);
                  setOpen(false);
                }}
              >
                <EmoticonArt id={e.id} />
              </button>
            ))}
          </div>
          <div className="vm-emo-status">
            {hovered ? (
              <>
                <b>{hovered.name}</b> <code>{hovered.codes[0]}</code>
              </>
            ) : (
              "Pick an emoticon"
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export interface ComposerToolbarProps {
  style: TextStyle;
  onStyle: (style: TextStyle) => void;
  onEmoticon: (code: string) => void;
  onBuzz: () => void;
  canBuzz: boolean;
  formatting: boolean;
  onFormatting: (on: boolean) => void;
  onPicture: () => void;
  canPicture: boolean;
  onGif?: ((gif: PreparedPicture) => void) | undefined;
  tools?: ReactNode;
}

const sizes = Array.from({ length: 11 }, (_, i) => i + 8);

export function ComposerToolbar({ style, onStyle, onEmoticon, onBuzz, canBuzz, formatting, onFormatting, onPicture, canPicture, onGif, tools }: ComposerToolbarProps) {
  const flip = (flag: "bold" | "italic" | "underline") => onStyle({ ...style, [flag]: !style[flag] });
  return (
    <div className="vm-toolbars">
      {formatting && (
        <div className="vm-formatbar" role="toolbar" aria-label="Text style">
          <select className="vm-select" aria-label="Font" style={{ width: 120, height: 22 }} value={style.font} onChange={(e) => onStyle({ ...style, font: e.target.value as TextFont })}>
            {(Object.keys(textFonts) as TextFont[]).map((key) => (
              <option key={key} value={key} style={{ fontFamily: textFonts[key].stack }}>
                {textFonts[key].label}
              </option>
            ))}
          </select>
          <select className="vm-select" aria-label="Size" style={{ width: 44, height: 22 }} value={style.size} onChange={(e) => onStyle({ ...style, size: Number(e.target.value) })}>
            {sizes.map((size) => (
              <option key={size} value={size}>
                {size}
              </option>
            ))}
          </select>
          <IconButton label="Bold" pressed={style.bold} onClick={() => flip("bold")}>
            <b>B</b>
          </IconButton>
          <IconButton label="Italic" pressed={style.italic} onClick={() => flip("italic")}>
            <i style={{ fontFamily: "Georgia, serif" }}>I</i>
          </IconButton>
          <IconButton label="Underline" pressed={style.underline} onClick={() => flip("underline")}>
            <u>U</u>
          </IconButton>
          <ColorPicker value={style.color} onChange={(color) => onStyle({ ...style, color })} />
        </div>
      )}
      <div className="vm-iconbar" role="toolbar" aria-label="Conversation tools">
        <EmoticonPicker onPick={onEmoticon} />
        <IconButton label="Text formatting" pressed={formatting} onClick={() => onFormatting(!formatting)}>
          <FormatIcon color={textColors[style.color]} />
        </IconButton>
        <IconButton label="Send a picture" disabled={!canPicture} onClick={onPicture}>
          <PictureIcon />
        </IconButton>
        {onGif && <GifButton onPick={onGif} disabled={!canPicture} />}
        {tools}
        <span className="vm-iconbar-gap" />
        <IconButton label="BUZZ!" title="BUZZ! (Ctrl+G)" disabled={!canBuzz} onClick={onBuzz}>
          <BuzzIcon />
        </IconButton>
      </div>
    </div>
  );
}

export interface ComposerProps {
  composer: ComposerState;
  name: string;
  online: boolean;
  accepted: boolean;
  contactOnline: boolean;
  style: TextStyle;
  formatting: boolean;
  onStyle: (style: TextStyle) => void;
  onFormatting: (on: boolean) => void;
  /** More buttons for the icon bar: the call buttons. */
  tools?: ReactNode;
}

export function Composer({ composer, name, online, accepted, contactOnline, style, formatting, onStyle, onFormatting, tools }: ComposerProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const { staged, preparing, error } = composer;
  const canSend = online && accepted;
  const canPicture = canSend && !preparing;
  const gifs = useClientState((state) => state.gifs);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Escape" && staged) {
      event.preventDefault();
      event.stopPropagation();
      composer.unstage();
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      if (event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      composer.send();
      return;
    }
    if ((event.ctrlKey || event.metaKey) && (event.key === "g" || event.key === "G")) {
      event.preventDefault();
      composer.buzz();
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const file = [...event.clipboardData.files].find((f) => f.type.startsWith("image/"));
    if (!file || !canPicture) return;
    event.preventDefault();
    void composer.prepare(file);
  };

  return (
    <div className="vm-composer">
      <ComposerToolbar
        style={style}
        onStyle={onStyle}
        onEmoticon={composer.insert}
        onBuzz={composer.buzz}
        canBuzz={canSend && contactOnline}
        formatting={formatting}
        onFormatting={onFormatting}
        onPicture={() => fileInput.current?.click()}
        canPicture={canPicture}
        tools={tools}
        onGif={gifs ? composer.sendGif : undefined}
      />
      <input
        ref={fileInput}
        type="file"
        hidden
        accept={pictureAccept}
        data-testid="picture-input"
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file && canPicture) void composer.prepare(file);
        }}
      />
      {(staged || preparing || error) && (
        <div className="vm-staging" role="status">
          {preparing ? (
            <span>Getting the picture ready…</span>
          ) : error ? (
            <>
              <span className="vm-error">{error}</span>
              <button type="button" className="vm-link-btn" title="Dismiss" onClick={composer.dismissError}>
                OK
              </button>
            </>
          ) : (
            staged && (
              <>
                <img className="vm-staging-thumb" src={staged.local} alt="Picture to send" width={44} height={44} />
                <span className="vm-staging-text">
                  <b>Picture ready to send</b>
                  <span className="vm-muted">
                    {staged.width} × {staged.height} · type a caption if you like, then Send
                  </span>
                </span>
                <button type="button" className="vm-btn" title="Don't send this picture" aria-label="Don't send this picture" onClick={composer.unstage}>
                  Remove
                </button>
              </>
            )
          )}
        </div>
      )}
      <ComposeForm composer={composer} name={name} accepted={accepted} canSend={canSend} style={style} onKeyDown={onKeyDown} onPaste={onPaste} />
    </div>
  );
}

interface ComposeFormProps {
  composer: ComposerState;
  name: string;
  accepted: boolean;
  canSend: boolean;
  style: TextStyle;
  onKeyDown: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  onPaste: (event: ClipboardEvent<HTMLTextAreaElement>) => void;
}

/** The text field with its Send button and the over-limit line: the one part a keystroke redraws. */
function ComposeForm({ composer, name, accepted, canSend, style, onKeyDown, onPaste }: ComposeFormProps) {
  const text = useDraftText(composer.draft);
  const overBy = overLimitBy(text);
  const { staged } = composer;
  return (
    <>
      <form
        className="vm-compose-form"
        onSubmit={(event) => {
          event.preventDefault();
          composer.send();
        }}
      >
        <textarea
          ref={composer.field}
          className="vm-textarea"
          aria-label={`Message to ${name}`}
          rows={3}
          dir="auto"
          disabled={!accepted}
          value={text}
          style={{
            fontWeight: style.bold ? 700 : undefined,
            fontStyle: style.italic ? "italic" : undefined,
            textDecoration: style.underline ? "underline" : undefined,
          }}
          onChange={(event) => composer.setText(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <button
          type="submit"
          className="vm-btn vm-send"
          data-primary="true"
          title="Send your message (Enter)"
          aria-label="Send"
          disabled={!canSend || (text.trim() === "" && !staged) || overBy > 0}
        >
          <span>
            <u>S</u>end
          </span>
        </button>
      </form>
      {overBy > 0 && <div className="vm-over-limit vm-error">{overBy} characters over the limit</div>}
    </>
  );
}
