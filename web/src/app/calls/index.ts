// Calls outside the call window: rings, the buddy list's call manager and the other windows' bridge.
export * from "./bridge";
export * from "./calls";
export * from "./manager";
export * from "./rings";
export * from "./records";
export * from "./CallButtons";
export * from "./RingingBar";
export * from "./useRing";
