import { useEffect, useRef, useState } from "react";

/** Drawn pointer mark for windows whose real pointer is hidden. */
export function CustomCursor() {
  const ref = useRef<HTMLDivElement>(null);
  const position = useRef({ x: 0, y: 0 });
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    // One frame per pointer move, none while the pointer rests: a standing frame loop would
    // repaint the window for ever.
    let frame = 0;
    const draw = () => {
      frame = 0;
      if (ref.current) ref.current.style.transform = `translate(${position.current.x}px, ${position.current.y}px)`;
    };
    const onMove = (e: MouseEvent) => {
      position.current = { x: e.clientX, y: e.clientY };
      setVisible(true);
      if (!frame) frame = requestAnimationFrame(draw);
    };
    const hide = () => setVisible(false);
    document.addEventListener("mousemove", onMove);
    document.documentElement.addEventListener("mouseleave", hide);
    window.addEventListener("blur", hide);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("mousemove", onMove);
      document.documentElement.removeEventListener("mouseleave", hide);
      window.removeEventListener("blur", hide);
    };
  }, []);

  return (
    <div
      ref={ref}
      aria-hidden="true"
      style={{
        position: "fixed",
        left: 0,
        top: 0,
        width: 20,
        height: 20,
        pointerEvents: "none",
        zIndex: 2147483647,
        display: visible ? "block" : "none",
      }}
    >
      <svg width="20" height="20" viewBox="0 0 20 20">
        <path d="M2 1 L2 17 L6.5 12.5 L9.5 19 L12 18 L9 11.5 L15 11.5 Z" fill="#fff" stroke="#000" strokeWidth="1" />
      </svg>
    </div>
  );
}
