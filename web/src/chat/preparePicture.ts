// Getting a picture ready to send: GIFs as they are, anything else decoded, scaled down and re-encoded.
import { limits } from "../core/limits";

/** A failure whose message is shown to the user as it is. */
export class PictureError extends Error {
  override name = "PictureError";
}

export const pictureSourceTypes: readonly string[] = ["image/png", "image/jpeg", "image/webp", "image/avif", "image/bmp"];
export const maxPictureSource = 41_943_040;
export const maxPictureResult = 5_242_880;

export const pictureMessages = {
  notPicture: "That isn't a picture. Try a JPEG, PNG, WebP or GIF.",
  tooBig: "That picture is too big.",
  gifTooBig: "GIFs can be up to 5 MB.",
  unreadable: "That picture can't be opened.",
} as const;

export interface PreparedPicture {
  bytes: Blob;
  width: number;
  height: number;
  animated: boolean;
  /** An object address of `bytes` for showing the picture before it is uploaded. */
  local: string;
}

// The object addresses this page made; only these are ever shown from a line's `local`.
const ownLocal = new Set<string>();

export function createLocalUrl(blob: Blob): string {
  const url = URL.createObjectURL(blob);
  ownLocal.add(url);
  return url;
}

export function isOwnLocalUrl(url: string | undefined): url is string {
  return url !== undefined && ownLocal.has(url);
}

export function releaseLocalUrl(url: string | undefined): void {
  if (!isOwnLocalUrl(url)) return;
  ownLocal.delete(url);
  URL.revokeObjectURL(url);
}

/** Releases every object address the page still holds (the window is going away). */
export function releaseAllLocalUrls(): void {
  for (const url of [...ownLocal]) releaseLocalUrl(url);
}

/** What the picture code needs of the platform; the page's own by default. */
export interface PictureCodec {
  decode(file: Blob): Promise<ImageBitmap | { width: number; height: number; close(): void }>;
  canvas(width: number, height: number): { context: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null; encode(type: string, quality: number): Promise<Blob | null> };
}

export const browserCodec: PictureCodec = {
  // An engine that does not know "from-image" refuses the option; its plain decode applies the
  // picture's orientation already.
  decode: (file) =>
    createImageBitmap(file, { imageOrientation: "from-image" }).catch((error: unknown) => {
      if (error instanceof TypeError) return createImageBitmap(file);
      throw error;
    }),
  canvas: (width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    return {
      context: canvas.getContext("2d"),
      encode: (type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality)),
    };
  },
};

/** The scaled size: the longer side at most 1600 pixels, neither side below 1. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const factor = Math.min(1, limits.maxPictureSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

export async function pictureDimensions(file: Blob, codec: PictureCodec = browserCodec): Promise<{ width: number; height: number }> {
  let picture;
  try {
    picture = await codec.decode(file);
  } catch {
    throw new PictureError(pictureMessages.unreadable);
  }
  const { width, height } = picture;
  picture.close();
  return { width, height };
}

const attempts: readonly (readonly [type: string, quality: number])[] = [
  ["image/webp", 0.86],
  ["image/jpeg", 0.86],
  ["image/jpeg", 0.7],
];

export async function preparePicture(file: Blob, codec: PictureCodec = browserCodec): Promise<PreparedPicture> {
  const type = file.type.toLowerCase();
  if (type === "image/gif") {
    if (file.size > maxPictureResult) throw new PictureError(pictureMessages.gifTooBig);
    const { width, height } = await pictureDimensions(file, codec);
    return { bytes: file, width, height, animated: true, local: createLocalUrl(file) };
  }
  if (!pictureSourceTypes.includes(type)) throw new PictureError(pictureMessages.notPicture);
  if (file.size > maxPictureSource) throw new PictureError(pictureMessages.tooBig);
  let picture;
  try {
    picture = await codec.decode(file);
  } catch {
    throw new PictureError(pictureMessages.unreadable);
  }
  try {
    const size = scaledSize(picture.width, picture.height);
    const canvas = codec.canvas(size.width, size.height);
    const context = canvas.context;
    if (!context) throw new PictureError(pictureMessages.unreadable);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    let painted: "clear" | "white" | undefined;
    for (const [wanted, quality] of attempts) {
      // JPEG has no transparency: transparent parts are painted white rather than left to turn black.
      const opaque = wanted === "image/jpeg";
      if (painted !== (opaque ? "white" : "clear")) {
        context.clearRect(0, 0, size.width, size.height);
        if (opaque) {
          context.fillStyle = "#ffffff";
          context.fillRect(0, 0, size.width, size.height);
        }
        context.drawImage(picture as CanvasImageSource, 0, 0, size.width, size.height);
        painted = opaque ? "white" : "clear";
      }
      const blob = await canvas.encode(wanted, quality);
      if (blob && blob.type === wanted && blob.size <= maxPictureResult) {
        return { bytes: blob, width: size.width, height: size.height, animated: false, local: createLocalUrl(blob) };
      }
    }
    throw new PictureError(pictureMessages.tooBig);
  } finally {
    picture.close();
  }
}
