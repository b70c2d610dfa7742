// The transport of the messenger API inside the desktop app: every request goes through the native
// `api` and `upload` commands, which add the session and keep requests inside the messenger's paths.
import type { Transport, TransportResponse } from "./api";
import type { AppError, CommandResult, ApiResponse, NativeCommands } from "./native";
import type { JsonValue } from "./records";

/** What a native failure answers: unreachable rejects; no session is a 401; anything else a 400. */
export function appErrorResponse(error: AppError): TransportResponse {
  switch (error.kind) {
    case "network":
      throw new Error("unreachable", { cause: error });
    case "unauthorized":
      return { status: 401, data: { error: { message: "Sign in to vorn first." } } };
    default:
      return { status: 400, data: { error: { message: error.message } } };
  }
}

function answer(result: CommandResult<ApiResponse>): TransportResponse {
  if (result.status === "error") return appErrorResponse(result.error);
  return { status: result.data.status, data: result.data.data };
}

/** The blob's bytes in standard base64 with padding. */
export async function blobBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(text);
}

/** The messenger API's transport over the native commands. */
export function desktopTransport(commands: Pick<NativeCommands, "api" | "upload">): Transport {
  const upload = async (path: string, blob: Blob, progress?: (fraction: number) => void) => {
    const result = await commands.upload(path, blob.type, await blobBase64(blob));
    progress?.(1);
    return answer(result);
  };
  return {
    request: async (method, path, body) => {
      if (typeof Blob !== "undefined" && body instanceof Blob) return upload(path, body);
      return answer(await commands.api(method, path, body === undefined ? null : (body as JsonValue)));
    },
    upload,
  };
}
