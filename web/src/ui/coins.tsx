// Stand-in until the coin artwork lands: the status coin's box with its phase, no drawing.

export function StatusCoin({ size = 16, asleep = false }: { size?: number; asleep?: boolean }) {
  return <span className="vm-coin" data-phase={asleep ? "asleep" : "done"} aria-hidden="true" style={{ width: size, height: size, display: "inline-block" }} />;
}
