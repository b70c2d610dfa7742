// The call window: the frame, the stage or the voice look, the status line, the controls and the
// confirmation before a running call is closed from its own frame. It follows one call's view and
// closes itself 5 s after the call ended. A close from the window manager (Alt+F4, a taskbar's close)
// ends the call as Hang up does and the window goes at once: there the user has already chosen, and
// a question left in a window they meant to be gone keeps the camera and microphone on.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { WindowFrame } from "../app/WindowFrame";
import { useClientState } from "../app/providers";
import { useMediaUrl } from "../app/platform";
import { formatDuration } from "../app/calls/records";
import { handleKey } from "../core/handles";
import type { CallView } from "../core/calls";
import { Avatar } from "../ui/avatars";
import { CameraIcon } from "../ui/icons";
import { PhoneIcon } from "../ui/callIcons";
import { loopTone, playTone } from "../ui/callTones";
import { MicMeter } from "./MicMeter";
import { callStatusText } from "./texts";

/** What the window needs of the call's controller. */
export interface CallSession {
  get(): CallView;
  subscribe(listener: (view: CallView) => void): () => void;
  hangup(): void;
  setMuted(on: boolean): void;
  setVideo(on: boolean): void | Promise<void>;
}

export interface CallWindowProps {
  session: CallSession;
  peer: string;
  close: () => void;
  resize: (webcam: boolean) => void;
  /** Registers for the native window's close requests; answers the stop. */
  closeRequests: (handler: () => void) => () => void;
}

export const callCloseDelayMs = 5000;
export const ringbackVolume = 0.06;
export const crtKey = "vorn:messenger:call-crt";

function readCrt(): boolean {
  try {
    return localStorage.getItem(crtKey) === "1";
  } catch {
    return false;
  }
}

function saveCrt(on: boolean): void {
  try {
    localStorage.setItem(crtKey, on ? "1" : "0");
  } catch {
    // Storage that cannot be written leaves the choice unsaved.
  }
}

function useCallView(session: CallSession): CallView {
  return useSyncExternalStore(
    (notify) => session.subscribe(() => notify()),
    () => session.get(),
  );
}

/** Ringback while ringing, "connect" at the first connection only, "hangup" at the end. */
export function useCallTones(view: CallView): void {
  const phase = view.phase.name;
  const connectedOnce = useRef(false);
  useEffect(() => {
    if (phase === "ringing") return loopTone("ringback", ringbackVolume);
    if (phase === "connected" && !connectedOnce.current) {
      connectedOnce.current = true;
      playTone("connect");
    }
    if (phase === "ended") playTone("hangup");
    return undefined;
  }, [phase]);
}

export function CallTimer({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return <span className="vm-call-timer">{formatDuration((now - since) / 1000)}</span>;
}

function Video({ stream, label, className }: { stream: MediaStream | null; label: string; className: string }) {
  const element = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    if (element.current && element.current.srcObject !== stream) element.current.srcObject = stream;
  }, [stream]);
  return <video ref={element} className={className} aria-label={label} autoPlay playsInline muted />;
}

function RemoteAudio({ stream }: { stream: MediaStream | null }) {
  const element = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    if (element.current && element.current.srcObject !== stream) element.current.srcObject = stream;
  }, [stream]);
  return <audio ref={element} autoPlay hidden data-testid="remote-audio" />;
}

export function CallWindow({ session, peer, close, resize, closeRequests }: CallWindowProps) {
  const view = useCallView(session);
  const contact = useClientState((state) => state.contacts.find((c) => handleKey(c.handle) === handleKey(peer)));
  const mediaUrl = useMediaUrl();
  const [confirming, setConfirming] = useState(false);
  const [showSelf, setShowSelf] = useState(true);
  const [crt, setCrt] = useState(readCrt);

  const name = contact?.displayName || contact?.handle || peer;
  const ended = view.phase.name === "ended";
  const webcam = !ended && (view.theirVideo || view.myVideo);
  const title = webcam ? `${name}'s Webcam` : `${name} - Voice Call`;

  useCallTones(view);

  useEffect(() => resize(webcam), [webcam, resize]);

  useEffect(() => {
    document.title = title;
  }, [title]);

  useEffect(() => {
    if (!ended) return;
    const timer = setTimeout(close, callCloseDelayMs);
    return () => clearTimeout(timer);
  }, [ended, close]);

  const endedRef = useRef(ended);
  endedRef.current = ended;
  const requestClose = useRef(() => {});
  requestClose.current = () => (endedRef.current ? close() : setConfirming(true));
  const closeNow = useRef(() => {});
  closeNow.current = () => {
    session.hangup();
    close();
  };
  useEffect(() => closeRequests(() => closeNow.current()), [closeRequests]);

  const phase = view.phase;
  // A call the service refused (the invite or the accept) ends with the service's own words, which say
  // what happened better than a general text.
  const refused = phase.name === "ended" && (phase.why === "unavailable" || phase.why === "cancelled") && view.notice !== null;
  const status = phase.name === "connected" ? <CallTimer since={phase.connectedAt} /> : refused ? null : callStatusText(view, name);
  const ringing = phase.name === "ringing";

  return (
    <WindowFrame z={1} active title={title} label={title} onClose={() => requestClose.current()} testId="call">
      <div className="vm-call" data-webcam={webcam || undefined}>
        <RemoteAudio stream={view.remote} />
        {webcam ? (
          <div className="vm-call-stage" data-crt={crt || undefined}>
            {view.theirVideo ? (
              <Video stream={view.remote} label={`${name}'s webcam`} className="vm-call-their-video" />
            ) : (
              <div className="vm-call-novideo">
                <Avatar src={contact?.avatar} size={96} mediaUrl={mediaUrl} />
                <span>{name} has no webcam on</span>
              </div>
            )}
            {crt && <div className="vm-call-crt" aria-hidden="true" />}
            {view.myVideo && showSelf && <Video stream={view.local} label="Your webcam" className="vm-call-my-video" />}
          </div>
        ) : (
          <div className="vm-call-voice">
            <Avatar src={contact?.avatar} size={72} asleep={ended} mediaUrl={mediaUrl} />
            <b>{name}</b>
          </div>
        )}
        <p className="vm-call-status" role="status">
          {status}
          {view.theirMuted && !ended && ` · ${name} muted`}
          {view.notice && (
            <>
              {status !== null && " "}
              <span className="vm-call-notice">{view.notice}</span>
            </>
          )}
        </p>
        {!ended && (
          <div className="vm-call-controls" role="toolbar" aria-label="Call">
            <MicMeter stream={view.local} muted={view.muted} />
            <button
              type="button"
              className="vm-btn"
              aria-pressed={view.muted}
              title={view.muted ? "Let them hear you" : "Stop them hearing you"}
              onClick={() => session.setMuted(!view.muted)}
            >
              {view.muted ? "Unmute" : "Mute"}
            </button>
            <button
              type="button"
              className="vm-btn"
              disabled={phase.name === "starting"}
              title={view.myVideo ? "Turn your webcam off" : "Show them your webcam"}
              onClick={() => void session.setVideo(!view.myVideo)}
            >
              <CameraIcon size={16} /> {view.myVideo ? "Stop webcam" : "Webcam"}
            </button>
            <button
              type="button"
              className="vm-btn vm-call-hangup"
              title={ringing ? "Stop calling" : "End the call"}
              onClick={() => session.hangup()}
            >
              <PhoneIcon size={16} /> {ringing ? "Cancel" : "Hang Up"}
            </button>
          </div>
        )}
        {webcam && (
          <div className="vm-call-options">
            <label>
              <input
                type="checkbox"
                checked={crt}
                onChange={(event) => {
                  setCrt(event.target.checked);
                  saveCrt(event.target.checked);
                }}
              />{" "}
              Old TV look
            </label>
            {view.myVideo && (
              <label>
                <input type="checkbox" checked={showSelf} onChange={(event) => setShowSelf(event.target.checked)} /> Show my webcam
              </label>
            )}
            {view.fps !== null && view.theirVideo && <span>Webcam: {view.fps} fps</span>}
          </div>
        )}
        {confirming && !ended && (
          <div className="vm-call-confirm" role="alertdialog" aria-label="End the call?">
            <p>End the call with {name}?</p>
            <button
              type="button"
              className="vm-btn"
              title="Hang up now"
              onClick={() => {
                setConfirming(false);
                session.hangup();
              }}
            >
              End call
            </button>
            <button type="button" className="vm-btn" title="Stay on the call" onClick={() => setConfirming(false)}>
              Keep talking
            </button>
          </div>
        )}
      </div>
    </WindowFrame>
  );
}
