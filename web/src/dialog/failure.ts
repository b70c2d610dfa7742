// The text a dialog shows for a failed request.
export function failureText(error: unknown, fallback = "Something went wrong"): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
