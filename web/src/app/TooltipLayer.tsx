import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { findTarget, TooltipController, type ShownTip } from "./tooltips";

const edge = 4;

/** The page's only tooltip, drawn in a layer over the whole page. */
export function TooltipLayer() {
  const [tip, setTip] = useState<ShownTip | null>(null);

  useEffect(() => {
    const controller = new TooltipController(setTip);
    const move = (event: PointerEvent) => {
      if (event.pointerType === "touch") return;
      const under = event.target instanceof Element ? event.target : null;
      controller.move(findTarget(under, event.clientX, event.clientY));
    };
    const press = () => controller.press();
    const hide = () => controller.hide();
    const leave = (event: MouseEvent) => {
      if (event.relatedTarget === null) controller.leave();
    };
    const listeners: [EventTarget, string, EventListener, boolean][] = [
      [document, "pointermove", move as EventListener, true],
      [document, "pointerdown", press, true],
      [document, "keydown", hide, true],
      [document, "scroll", hide, true],
      [document, "mouseout", leave as EventListener, false],
      [window, "blur", hide, false],
    ];
    for (const [target, type, listener, capture] of listeners) target.addEventListener(type, listener, capture);
    return () => {
      for (const [target, type, listener, capture] of listeners) target.removeEventListener(type, listener, capture);
      controller.dispose();
    };
  }, []);

  return (
    <div className="vm-root vm-tip-layer" aria-hidden="true">
      {tip && <Tip key={`${tip.x},${tip.y},${tip.text}`} tip={tip} />}
    </div>
  );
}

function Tip({ tip }: { tip: ShownTip }) {
  const box = useRef<HTMLDivElement>(null);
  const [left, setLeft] = useState<number | null>(null);

  useLayoutEffect(() => {
    const width = box.current?.offsetWidth ?? 0;
    const page = document.documentElement.clientWidth || window.innerWidth;
    setLeft(Math.max(edge, Math.min(tip.x - width / 2, page - width - edge)));
  }, [tip]);

  const vertical = tip.above ? { bottom: window.innerHeight - tip.y } : { top: tip.y };
  return (
    <div
      ref={box}
      className="vm-tip"
      style={{ position: "fixed", left: left ?? tip.x, ...vertical, visibility: left === null ? "hidden" : "visible" }}
    >
      {tip.text}
    </div>
  );
}
