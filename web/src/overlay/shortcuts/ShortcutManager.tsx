// The keyboard-shortcut list of the interaction settings: switch, change and reset each binding;
// every change is stored first and then sent to the shell.
import { useCallback, useState } from "react";
import { copy } from "../../copy/copy";
import {
  formatShortcutKeyForDisplay,
  getAllShortcutActions,
  getPlatformDefaultKey,
  getShortcutsConfig,
  resetShortcutsToDefaults,
  updateShortcutBinding,
  type ShortcutAction,
  type ShortcutBinding,
} from "../../settings/shortcuts";
import { appCommands } from "../../shell/commands";
import { shortcutConflictMessage } from "./conflicts";
import { MOVE_WINDOW_ACTION } from "./recorder";
import { ShortcutRecorder } from "./ShortcutRecorder";

const MOVE_SUFFIX = " + (← ↑ ↓ →)";

export function ShortcutManager() {
  const m = copy.shortcuts.manager;
  const [actions, setActions] = useState<ShortcutAction[]>(() => getAllShortcutActions(true));
  const [bindings, setBindings] = useState<Record<string, ShortcutBinding>>(() => getShortcutsConfig().bindings);
  const [editing, setEditing] = useState<string | null>(null);
  const [messages, setMessages] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);

  const apply = useCallback(
    async (next: Record<string, ShortcutBinding>) => {
      setBusy(true);
      try {
        await appCommands.updateShortcuts({ bindings: next });
      } catch (error) {
        setMessages([m.applyFailure(error instanceof Error ? error.message : String(error))]);
      } finally {
        setBusy(false);
      }
    },
    [m],
  );

  const toggle = async (action: ShortcutAction, enabled: boolean) => {
    const binding = bindings[action.id];
    if (!binding) return;
    const config = updateShortcutBinding(action.id, binding.key, enabled);
    setBindings(config.bindings);
    await apply(config.bindings);
  };

  const saveKey = async (action: ShortcutAction, key: string) => {
    const conflict = shortcutConflictMessage(key, action.id);
    if (conflict) {
      setMessages([conflict]);
      return;
    }
    const binding = bindings[action.id] ?? { action: action.id, key: "", enabled: true };
    const config = updateShortcutBinding(action.id, key, binding.enabled);
    setBindings(config.bindings);
    setEditing(null);
    setMessages([]); // before applying, so that an apply failure stays visible
    await apply(config.bindings);
  };

  const reset = async () => {
    try {
      const config = resetShortcutsToDefaults();
      setMessages([]);
      setBindings(config.bindings);
      setActions(getAllShortcutActions(true));
      await apply(config.bindings);
    } catch {
      setMessages([m.resetFailure]);
    }
  };

  return (
    <section className="pellaro-shortcut-manager">
      <header className="pellaro-row pellaro-shortcut-header">
        <div>
          <h3>{m.title}</h3>
          <p className="pellaro-muted">{m.configuredCount(actions.length)}</p>
        </div>
        <button type="button" title={m.resetTitle} disabled={busy} onClick={() => void reset()}>
          {m.reset}
        </button>
      </header>
      {messages.length > 0 && (
        <div className="pellaro-error-box" role="alert">
          {messages.map((text) => (
            <p key={text}>{text}</p>
          ))}
        </div>
      )}
      <ul className="pellaro-shortcut-list">
        {actions.map((action) => {
          const binding = bindings[action.id];
          const key = binding?.key || getPlatformDefaultKey(action);
          const enabled = binding ? binding.enabled : true;
          if (editing === action.id) {
            return (
              <li key={action.id} className="pellaro-shortcut-row">
                <div>
                  <strong>{action.name}</strong>
                  <p className="pellaro-muted">{action.description}</p>
                </div>
                <ShortcutRecorder
                  action={action.id}
                  onSave={(recorded) => saveKey(action, recorded)}
                  onCancel={() => {
                    setEditing(null);
                    setMessages([]);
                  }}
                />
              </li>
            );
          }
          return (
            <li key={action.id} className="pellaro-shortcut-row">
              <input
                type="checkbox"
                role="switch"
                aria-label={action.name}
                checked={enabled}
                disabled={busy}
                onChange={(event) => void toggle(action, event.target.checked)}
              />
              <div className="pellaro-shortcut-text">
                <strong>{action.name}</strong>
                <p className="pellaro-muted">{action.description}</p>
              </div>
              <kbd>
                {formatShortcutKeyForDisplay(key)}
                {action.id === MOVE_WINDOW_ACTION ? MOVE_SUFFIX : ""}
              </kbd>
              <button type="button" title={m.changeTitle} disabled={busy} onClick={() => setEditing(action.id)}>
                {m.change}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
