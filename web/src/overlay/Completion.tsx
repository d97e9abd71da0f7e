import { Files } from "./Files";
import { Input } from "./Input";
import type { FilesFlow, InputFlow } from "./types";

export type CompletionFlow = InputFlow & FilesFlow;

/** The question field with its attachments button, fed by the overlay question flow. */
export function Completion({ completion }: { completion: CompletionFlow }) {
  return <Input flow={completion} leading={<Files {...completion} fitWindow={completion.resizeWindow} />} />;
}
