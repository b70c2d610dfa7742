// The composer's toolbars: the text style bar (font, size, bold, italic, underline, colour) shown with
// formatting on, and the icon bar with emoticons, formatting, picture, GIF, the call buttons and BUZZ.
import type { ReactNode } from "react";
import { textColors, textFonts, type TextFont, type TextStyle } from "../core/textStyle";
import { ColorPicker } from "./colorPicker";
import { EmoticonPicker } from "./emoticonPicker";
import { GifButton } from "./gifPicker";
import { BuzzIcon, FormatIcon, PictureIcon } from "./icons";
import type { PreparedPicture } from "./preparePicture";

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
