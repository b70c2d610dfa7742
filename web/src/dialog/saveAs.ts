// Save As… of a picture: the page reads the picture through the media scheme and hands it to the web
// engine as a download of its own origin (a link to another origin would only navigate, which the
// shell refuses); the native side saves it into the download folder under a name it makes safe.
import { showToast } from "../app/toasts";
import { xhrBytes } from "../core/xhr";
import { failureText } from "./failure";

/** How long a handed-over picture stays readable for the download. */
const handOverMs = 60_000;

/** The picture type of the bytes by their signature (the four the service stores), or "". */
export function pictureType(bytes: Uint8Array): string {
  const starts = (...signature: number[]) => signature.every((byte, at) => bytes[at] === byte);
  if (starts(0xff, 0xd8, 0xff)) return "image/jpeg";
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return "image/png";
  if (starts(0x47, 0x49, 0x46, 0x38)) return "image/gif";
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50) return "image/webp";
  return "";
}

/** Downloads the picture at `url` under `name`; a picture that cannot be read is reported in a toast. */
export async function savePicture(url: string, name: string): Promise<void> {
  let blob: Blob;
  try {
    const bytes = await xhrBytes(url);
    blob = new Blob([bytes], { type: pictureType(new Uint8Array(bytes)) });
  } catch (error) {
    showToast({ id: `download-failed:${name}`, title: `Couldn't save ${name}:`, body: failureText(error, "The picture couldn't be read") });
    return;
  }
  const address = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(address), handOverMs);
}
