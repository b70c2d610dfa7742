/** A failed request of the messenger API: the text to show, the HTTP status (0: unreachable), and whether retrying may help. */
export class MessengerApiError extends Error {
  override readonly name = "MessengerApiError" as const;
  readonly status: number;
  readonly retryable: boolean;

  constructor(message: string, status: number, retryable: boolean, options?: { cause?: unknown }) {
    super(message, options);
    this.status = status;
    this.retryable = retryable;
  }
}
