// The two voice-mode glyphs: a speaking person (Ask) and headphones (Listen). Active, they are
// green and show two sound arcs; while also moving (by default whenever active) they pulse and
// ping the arcs. The animations respect the reduced-motion preference.
import type { ReactNode } from "react";
import "./voice.css";

interface IconProps {
  active: boolean;
  /** Whether an active icon animates; an icon that is always shown passes false while idle. */
  moving?: boolean;
}

function Glyph({ active, moving, children }: Required<IconProps> & { children: ReactNode }) {
  return (
    <svg
      className="pellaro-voice-icon"
      data-active={active}
      data-moving={moving}
      width={20}
      height={20}
      viewBox="0 0 20 20"
      aria-hidden
    >
      {children}
    </svg>
  );
}

export function AskVoiceIcon({ active, moving = active }: IconProps) {
  return (
    <Glyph active={active} moving={moving}>
      <circle cx="7" cy="6" r="3" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path d="M2 17c0-3 2.2-5 5-5s5 2 5 5" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path
        className="pellaro-voice-arc"
        d="M13 4.5a3 3 0 0 1 0 4"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.4"
      />
      <path
        className="pellaro-voice-arc pellaro-voice-arc-ask-late"
        d="M15.5 3a6 6 0 0 1 0 7"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.4"
      />
    </Glyph>
  );
}

export function ListenVoiceIcon({ active, moving = active }: IconProps) {
  return (
    <Glyph active={active} moving={moving}>
      <path d="M5 12V9a5 5 0 0 1 10 0v3" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <rect x="4" y="11" width="3" height="5" rx="1" fill="currentColor" />
      <rect x="13" y="11" width="3" height="5" rx="1" fill="currentColor" />
      <path
        className="pellaro-voice-arc"
        d="M2.5 10.5a4 4 0 0 0 0 4"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.2"
      />
      <path
        className="pellaro-voice-arc pellaro-voice-arc-listen-late"
        d="M17.5 10.5a4 4 0 0 1 0 4"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.2"
      />
    </Glyph>
  );
}
