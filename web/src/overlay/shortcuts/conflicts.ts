// The message shown when a recorded key is already bound to another enabled action.
import { copy } from "../../copy/copy";
import { checkShortcutConflicts, getAllShortcutActions } from "../../settings/shortcuts";

export function shortcutConflictMessage(key: string, action: string): string | null {
  const conflict = checkShortcutConflicts(key, action);
  if (!conflict) return null;
  const actions = getAllShortcutActions(true);
  const names = conflict.actions.map((id) => actions.find((a) => a.id === id)?.name ?? id);
  return copy.shortcuts.manager.conflict(key, names.join(", "));
}
