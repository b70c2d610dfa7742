// The bar above a conversation's log while its peer's call rings.
import { CameraIcon } from "../../ui/icons";
import { PhoneIcon } from "../../ui/callIcons";
import { usePlatform } from "../platform";
import { useRing } from "./useRing";
import "./calls.css";

export function RingingBar({ peer, name }: { peer: string; name: string }) {
  const { calls } = usePlatform();
  const ring = useRing(calls, peer);
  if (!calls || !ring) return null;
  return (
    <div className="vm-ringing" role="alert">
      <span className="vm-ringing-icon" aria-hidden="true">
        {ring.video ? <CameraIcon size={26} /> : <PhoneIcon size={26} />}
      </span>
      <span className="vm-ringing-text">
        <b>{name}</b> {ring.video ? "wants to show you their webcam…" : "is calling you…"}
      </span>
      <span className="vm-ringing-buttons">
        <button type="button" className="vm-btn" title="Answer with your voice" onClick={() => calls.answer(ring, false)}>
          <b>Answer</b>
        </button>
        <button type="button" className="vm-btn" title="Answer and show your webcam" onClick={() => calls.answer(ring, true)}>
          Answer with webcam
        </button>
        <button type="button" className="vm-btn" title="Decline the call" onClick={() => calls.decline(ring)}>
          Ignore
        </button>
      </span>
    </div>
  );
}
