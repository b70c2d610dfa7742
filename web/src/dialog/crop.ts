// The cropper's geometry: the image covers the square stage and can never be moved to uncover it.

/** The side of the square stage in CSS pixels. */
export const cropStageSize = 200;
/** The side of the saved display image. */
export const cropOutputSize = 96;
export const minZoom = 1;
export const maxZoom = 4;

export interface Offset {
  x: number;
  y: number;
}

export interface ImageSize {
  width: number;
  height: number;
}

/** The scale at zoom 1: the image's shorter side fills the stage. */
export function baseScale(image: ImageSize, stage = cropStageSize): number {
  return stage / Math.min(image.width, image.height);
}

export function clampZoom(zoom: number): number {
  return Math.min(maxZoom, Math.max(minZoom, zoom));
}

function within(value: number, limit: number): number {
  return Math.min(limit, Math.max(-limit, value)) + 0;
}

/** The offset held where the image still covers the stage at this zoom. */
export function clampOffset(offset: Offset, image: ImageSize, zoom: number, stage = cropStageSize): Offset {
  const scale = baseScale(image, stage) * zoom;
  const ax = Math.max(0, (image.width * scale - stage) / 2);
  const ay = Math.max(0, (image.height * scale - stage) / 2);
  return { x: within(offset.x, ax), y: within(offset.y, ay) };
}

/** The zoom after a wheel turn of `deltaY`. */
export function wheelZoom(zoom: number, deltaY: number): number {
  return clampZoom(zoom - deltaY / 500);
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where the image is drawn on a square of side `target`, the stage's view scaled by target / stage:
 * centred, moved by the offset.
 */
export function placement(image: ImageSize, zoom: number, offset: Offset, target = cropStageSize, stage = cropStageSize): Placement {
  const k = target / stage;
  const scale = baseScale(image, stage) * zoom * k;
  const width = image.width * scale;
  const height = image.height * scale;
  return { left: (target - width) / 2 + offset.x * k, top: (target - height) / 2 + offset.y * k, width, height };
}

type Canvas = { width: number; height: number; getContext(kind: "2d"): CanvasRenderingContext2D | null; toBlob(done: (blob: Blob | null) => void, type?: string, quality?: number): void };

function encode(canvas: Canvas, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

/**
 * The framed picture as a 96 × 96 WebP, or PNG where the web view cannot encode WebP. Rejects with the
 * text the cropper shows.
 */
export async function renderCrop(
  image: CanvasImageSource & ImageSize,
  zoom: number,
  offset: Offset,
  makeCanvas: () => Canvas = () => document.createElement("canvas"),
): Promise<Blob> {
  const canvas = makeCanvas();
  canvas.width = cropOutputSize;
  canvas.height = cropOutputSize;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("This browser can't resize pictures");
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  const at = placement(image, zoom, offset, cropOutputSize);
  context.drawImage(image, at.left, at.top, at.width, at.height);
  let blob = await encode(canvas, "image/webp", 0.86);
  if (!blob || blob.type !== "image/webp") blob = await encode(canvas, "image/png");
  if (!blob) throw new Error("Couldn't read that picture");
  return blob;
}
