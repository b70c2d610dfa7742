// Limits and periods of the messenger client, in one place.
export const limits = {
  /** Code points of a message text or picture caption after clean-up. */
  maxMessageChars: 2000,
  /** Combining marks kept in a row. */
  maxCombiningMarks: 2,
  /** Longest side in pixels of a re-encoded picture. */
  maxPictureSide: 1600,
  /** Least time between two BUZZes to one peer. */
  buzzGapMs: 10_000,
  /** Idle after this long without input. */
  idleThresholdMs: 600_000,
  /** A queued send older than this is given up. */
  outboxAgeMs: 300_000,
  /** The own typing mark stops this long after the last key; a peer's mark clears after twice this. */
  typingStopMs: 5000,
  /** At most one "typing" request per peer within this time. */
  typingRepeatMs: 3000,
  /** Lines kept in memory per conversation. */
  linesInMemory: 600,
  /** Lines kept in memory per conversation while its reader is up the log, so that what they read stays. */
  linesHeld: 5000,
  /** Lines kept per conversation in the cached document. */
  linesCached: 200,
  /** Text of a text preview, in UTF-16 code units. */
  previewUnits: 120,
  /** Caption of a picture preview, in UTF-16 code units. */
  captionPreviewUnits: 100,
  /** First back-off wait of a retrying loop, and its ceiling. */
  retryFirstMs: 2000,
  retryMaxMs: 30_000,
  /** The leader's poll period. */
  pollMs: 120_000,
  /** A page hidden this long resyncs when it becomes visible. */
  hiddenResyncMs: 60_000,
  /** Delay of a read mark, so a quick series of marks sends one request. */
  readDelayMs: 400,
  /** The longest a read mark waits while marks keep coming (a steady stream of lines). */
  readMaxWaitMs: 1000,
  /** How long the buddy list trusts a conversation window's word on what it read before checking it. */
  windowReadCheckMs: 3000,
  /** Largest cached document the native store keeps, in UTF-8 bytes of its JSON text. */
  documentBytes: 20_971_520,
  /** Default delay of a cached-document write. */
  persistDelayMs: 1000,
  /** How far the computer's clock must move against the elapsed time to count as set. */
  clockSetMs: 2000,
  /** How often the computer's clock is looked at while sends wait. */
  clockWatchMs: 5000,
  /** Idle-time poll of the idle watcher. */
  idlePollMs: 30_000,
  /** History page sizes: first page, older pages, catch-up. */
  firstPage: 20,
  olderPage: 50,
  catchUpPage: 50,
} as const;

/** The contact group offered first. */
export const defaultGroup = "Friends";
