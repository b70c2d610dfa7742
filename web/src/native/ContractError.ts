/** A native command answered a shape its contract does not allow: a bug, named by the command. */
export class ContractError extends Error {
  override readonly name = "ContractError" as const;
  readonly command: string;

  constructor(command: string, detail: string, options?: { cause?: unknown }) {
    super(`The ${command} command answered ${detail}`, options);
    this.command = command;
  }
}
