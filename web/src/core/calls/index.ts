// Voice and webcam calls: signalling, phases and the peer connection of one call.
export * from "./candidates";
export * from "./constants";
export * from "./controller";
export * from "./peer";
export * from "./phase";
export * from "./signalling";
