// Listen mode's help panel: the mode card, the keys and the screenshot notes.
import * as Collapsible from "@radix-ui/react-collapsible";
import { ChevronDown } from "lucide-react";
import { copy } from "../copy/copy";
import { keyHint } from "./Input";

const t = copy.app.speech.warning;

export function Warning({ isVadMode }: { isVadMode: boolean }) {
  const keys: Array<[string, string]> = [
    [t.scrollDown, "↓"],
    [t.scrollUp, "↑"],
    ...(isVadMode
      ? []
      : ([
          [t.holdToRecord, "Space"],
          [t.releaseToSend, "Space ↑"],
        ] as Array<[string, string]>)),
    [t.toggleView, keyHint()],
  ];
  return (
    <Collapsible.Root className="pellaro-collapsible">
      <Collapsible.Trigger className="pellaro-collapsible-trigger">
        {t.title} <ChevronDown size={14} aria-hidden />
      </Collapsible.Trigger>
      <Collapsible.Content className="pellaro-collapsible-content">
        <div className="pellaro-card-note">
          <strong>{isVadMode ? t.autoListenTitle : t.holdToRecordTitle}</strong>
          <p>{isVadMode ? t.autoListenDescription : t.holdToRecordDescription}</p>
        </div>
        <h4>{t.keyboardShortcuts}</h4>
        <ul className="pellaro-keys">
          {keys.map(([label, key]) => (
            <li key={label}>
              <span>{label}</span>
              <kbd className="pellaro-kbd">{key}</kbd>
            </li>
          ))}
        </ul>
        <h4>{t.screenshotFeature}</h4>
        <p>{t.screenshotDescription}</p>
        <p>{t.screenshotContext}</p>
        <p>{t.screenshotClear}</p>
      </Collapsible.Content>
    </Collapsible.Root>
  );
}
