import { useState } from "react";
import { mediaUrl as coreMediaUrl } from "../core/adapters";
import { CoinFace } from "./coins";
import { PresetAvatar } from "./presetAvatar";
import { presetIdOf } from "./presetLooks";

export { avatarPresets, presetIdOf, type PresetId } from "./presetLooks";
export { PresetAvatar } from "./presetAvatar";

const avatarPathPrefix = "/api/messenger/avatars/";

/**
 * Whether a value is a picture the service keeps for an avatar. Only these are loaded: an avatar
 * value comes from other people's records, and any other address must not reach the engine.
 */
export function isServiceAvatarPath(value: string): boolean {
  if (!value.startsWith(avatarPathPrefix)) return false;
  const segments = value.slice(avatarPathPrefix.length).split("/");
  return segments.every((segment) => segment !== "" && segment !== "." && segment !== "..");
}

export interface AvatarProps {
  /** An avatar value: null, "preset:" and a preset id, or the service path of an uploaded picture. */
  src: string | null | undefined;
  size: number;
  asleep?: boolean;
  /** Turns a service path into the address the page loads it from. */
  mediaUrl?: (path: string) => string;
}

/** Someone's picture: their preset, their uploaded picture, or the coin when there is neither. */
export function Avatar({ src, size, asleep = false, mediaUrl = coreMediaUrl }: AvatarProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const preset = presetIdOf(src);
  const picture = !preset && src && src !== failed && isServiceAvatarPath(src) ? src : undefined;
  return (
    <span className="vm-avatar" data-asleep={asleep} style={{ width: size, height: size }}>
      {preset ? (
        <PresetAvatar id={preset} />
      ) : picture ? (
        <img src={mediaUrl(picture)} alt="" draggable={false} onError={() => setFailed(picture)} />
      ) : (
        <span className="vm-coin vm-avatar-coin" data-phase={asleep ? "asleep" : "smile"}>
          <CoinFace />
        </span>
      )}
    </span>
  );
}
