// The composer: the toolbar with text style, emoticons, formatting, picture and BUZZ, the staging strip
// of a picture about to be sent, the text field with its Send button, and the over-limit line.
import type { ClipboardEvent, KeyboardEvent, ReactNode } from "react";
import { useClientState } from "../app/providers";
import type { TextStyle } from "../core/textStyle";
import { useDraftShape } from "./draft";
import { useFieldText } from "./fieldText";
import { ComposerToolbar } from "./toolbar";
import type { ComposerState } from "./useComposer";

export const pictureAccept = "image/png,image/jpeg,image/webp,image/gif,image/avif";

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
      // While no send is taken (signed out of the messenger), Enter breaks the line in the box, so that
      // what is typed next never joins it unseen.
      if (!composer.canQueue && /\S/.test(event.currentTarget.value)) return;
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
        onPicture={composer.choosePicture}
        canPicture={canPicture}
        tools={tools}
        onGif={gifs ? composer.sendGif : undefined}
      />
      <input
        ref={composer.chooser}
        type="file"
        hidden
        accept={pictureAccept}
        data-testid="picture-input"
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file && canPicture) void composer.chosen(file);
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
      <ComposeForm composer={composer} name={name} accepted={accepted} canSend={composer.canQueue} style={style} onKeyDown={onKeyDown} onPaste={onPaste} />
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

/**
 * The text field with its Send button and the over-limit line. The field keeps its own text (no
 * value is given to it), so a keystroke draws nothing here unless it empties the box, fills an empty
 * one or moves the count over the limit.
 */
function ComposeForm({ composer, name, accepted, canSend, style, onKeyDown, onPaste }: ComposeFormProps) {
  const { blank, overBy } = useDraftShape(composer.draft);
  useFieldText(composer.field, composer.typed);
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
          style={{
            fontWeight: style.bold ? 700 : undefined,
            fontStyle: style.italic ? "italic" : undefined,
            textDecoration: style.underline ? "underline" : undefined,
          }}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <button
          type="submit"
          className="vm-btn vm-send"
          data-primary="true"
          title="Send your message (Enter)"
          aria-label="Send"
          disabled={!canSend || (blank && !staged) || overBy > 0}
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
