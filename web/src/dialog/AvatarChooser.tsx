// "Choose a display image": a ready-made avatar, the plain smiley, or an own picture framed in a square.
import { useEffect, useRef, useState, type ChangeEvent, type PointerEvent, type WheelEvent } from "react";
import { usePlatform } from "../app/platform";
import { useClient, useClientState } from "../app/providers";
import { Avatar, avatarPresets, PresetAvatar, presetIdOf } from "../ui/avatars";
import { DialogActions, DialogError } from "./DialogFrame";
import { clampOffset, clampZoom, cropStageSize, placement, renderCrop, wheelZoom, type Offset } from "./crop";
import { failureText } from "./failure";

type Tab = "gallery" | "picture";

export function AvatarChooser({ onDone }: { onDone: () => void }) {
  const profile = useClientState((state) => state.profile);
  const { mediaUrl } = usePlatform();
  // Until the user picks a tab, the first one follows the profile: in a new window it arrives after the
  // chooser is drawn.
  const [chosen, setTab] = useState<Tab | null>(null);
  const tab: Tab = chosen ?? (profile?.avatar && !presetIdOf(profile.avatar) ? "picture" : "gallery");
  return (
    <div className="vm-avatar-picker">
      <div className="vm-avatar-current">
        <Avatar src={profile?.avatar} size={72} mediaUrl={mediaUrl} />
        <div>
          <b>{profile?.displayName || profile?.handle}</b>
          <div className="vm-muted">Only people on your Messenger List see your display image.</div>
        </div>
      </div>
      <div className="vm-tabs" role="tablist">
        <button type="button" role="tab" className="vm-tab" aria-selected={tab === "gallery"} title="Pick a ready-made avatar" onClick={() => setTab("gallery")}>
          Avatars
        </button>
        <button type="button" role="tab" className="vm-tab" aria-selected={tab === "picture"} title="Use a photo of your own" onClick={() => setTab("picture")}>
          My picture
        </button>
      </div>
      <div className="vm-avatar-panel" role="tabpanel">
        {tab === "gallery" ? <PresetGallery onDone={onDone} /> : <PictureCropper onDone={onDone} />}
      </div>
    </div>
  );
}

export function PresetGallery({ onDone }: { onDone: () => void }) {
  const client = useClient();
  const current = useClientState((state) => presetIdOf(state.profile?.avatar));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      onDone();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <div className="vm-avatar-grid" role="listbox" aria-label="Avatars">
        {avatarPresets.map((preset) => (
          <button
            key={preset.id}
            type="button"
            role="option"
            className="vm-avatar-option"
            aria-selected={preset.id === current}
            aria-label={preset.name}
            title={preset.name}
            disabled={busy}
            onClick={() => void run(() => client.updateProfile({ avatarPreset: preset.id }))}
          >
            <span className="vm-avatar-tile">
              <PresetAvatar id={preset.id} />
            </span>
            <span className="vm-avatar-name">{preset.name}</span>
          </button>
        ))}
      </div>
      <DialogActions spread>
        {error ? (
          <span className="vm-error" role="alert">
            {error}
          </span>
        ) : (
          <span />
        )}
        <button type="button" className="vm-btn" title="Go back to the plain smiley" disabled={busy} onClick={() => void run(() => client.setAvatar(null))}>
          Use the smiley
        </button>
      </DialogActions>
    </>
  );
}

export function PictureCropper({ onDone }: { onDone: () => void }) {
  const client = useClient();
  const canvas = useRef<HTMLCanvasElement>(null);
  const [image, setImage] = useState<ImageBitmap | null>(null);
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState<Offset>({ x: 0, y: 0 });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const drag = useRef<{ x: number; y: number; from: Offset } | null>(null);

  useEffect(() => () => image?.close(), [image]);
  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context) return;
    context.clearRect(0, 0, cropStageSize, cropStageSize);
    if (!image) return;
    const at = placement(image, zoom, offset);
    context.drawImage(image, at.left, at.top, at.width, at.height);
  }, [image, zoom, offset]);

  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    try {
      const bitmap = await createImageBitmap(file);
      setImage(bitmap);
      setZoom(1);
      setOffset({ x: 0, y: 0 });
      setError(null);
    } catch {
      setError("That file isn't a picture this browser can read");
    }
  };

  const zoomTo = (next: number) => {
    if (!image) return;
    const z = clampZoom(next);
    setZoom(z);
    setOffset((o) => clampOffset(o, image, z));
  };

  const press = (event: PointerEvent<HTMLCanvasElement>) => {
    if (!image) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, y: event.clientY, from: offset };
  };
  const move = (event: PointerEvent<HTMLCanvasElement>) => {
    const start = drag.current;
    if (!start || !image) return;
    setOffset(clampOffset({ x: start.from.x + event.clientX - start.x, y: start.from.y + event.clientY - start.y }, image, zoom));
  };
  const release = () => void (drag.current = null);
  const wheel = (event: WheelEvent<HTMLCanvasElement>) => {
    if (image) zoomTo(wheelZoom(zoom, event.deltaY));
  };

  const save = async () => {
    if (!image) return;
    setSaving(true);
    setError(null);
    try {
      await client.setAvatar(await renderCrop(image, zoom, offset));
      onDone();
    } catch (failure) {
      setError(failureText(failure, "That picture didn't work"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="vm-cropper">
      <div className="vm-crop-stage">
        <canvas
          ref={canvas}
          width={cropStageSize}
          height={cropStageSize}
          aria-label="Picture preview: drag to frame it"
          data-empty={image ? undefined : "true"}
          onPointerDown={press}
          onPointerMove={move}
          onPointerUp={release}
          onPointerCancel={release}
          onWheel={wheel}
        />
        {image ? null : <span className="vm-crop-hint vm-muted">Choose a picture to frame it here</span>}
      </div>
      <div className="vm-crop-controls">
        <label className="vm-btn vm-file-button">
          Choose picture…
          <input type="file" accept="image/*" hidden onChange={(event) => void choose(event)} />
        </label>
        <label className="vm-crop-zoom" data-disabled={image ? undefined : "true"}>
          Zoom
          <input type="range" min={1} max={4} step={0.01} value={zoom} disabled={!image} onChange={(event) => zoomTo(Number(event.target.value))} />
        </label>
        <span className="vm-muted">Drag the picture to frame your face. It's saved at 96×96.</span>
        <DialogError error={error} />
        <button type="button" className="vm-btn" data-primary="true" title="Save as your display image" disabled={!image || saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Use this picture"}
        </button>
      </div>
    </div>
  );
}
