// What a page may ask a dialog for: one request per kind, or per kind and contact.
import { z } from "../native/schema";

export const dialogSchema = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("about") }),
  z.object({ kind: z.literal("prefs"), section: z.string().optional() }),
  z.object({ kind: z.literal("add"), handle: z.string().optional() }),
  z.object({ kind: z.literal("avatar") }),
  z.object({ kind: z.literal("request"), handle: z.string() }),
  z.object({ kind: z.literal("denied"), handle: z.string(), message: z.string() }),
  z.object({ kind: z.literal("picture"), src: z.string(), from: z.string(), width: z.number(), height: z.number() }),
]);

/** A dialog request, tagged by `kind`. */
export type Dialog = z.infer<typeof dialogSchema>;

export type DialogKind = Dialog["kind"];

/** The contact a dialog names, when its kind carries one. */
export function dialogHandle(dialog: Dialog): string | undefined {
  return "handle" in dialog ? dialog.handle : undefined;
}
