// The two pipeline switches: cloud retrieval against on-device context, and whether any
// reference knowledge is used at all.
import * as Switch from "@radix-ui/react-switch";
import { useApp } from "../../app/AppProvider";
import { copy } from "../../copy/copy";
import { ContextCardBadge } from "./kit";

const p = copy.context.pipeline;
const r = copy.context.reference;

export function ContextPipelineToggle() {
  const app = useApp();
  const cloud = app.contextPipelineMode === "cloud-experimental";
  return (
    <div className="pellaro-context-card">
      <h3>{p.sectionTitle}</h3>
      <div className="pellaro-switch-row">
        <div>
          <strong>{cloud ? p.azureTitle : p.localTitle}</strong>
          <p className="pellaro-muted">{cloud ? p.azureDescription : p.localDescription}</p>
          <p className="pellaro-context-card-meta">{p.currentMode(app.contextPipelineMode)}</p>
        </div>
        {/* The switch names what it turns on: off beside "On-device context" then reads as
            "cloud retrieval off", not as "on-device context off". */}
        <label className="pellaro-switch-label">
          <span>{p.ariaLabel}</span>
          <Switch.Root
            className="pellaro-switch"
            aria-label={p.ariaLabel}
            checked={cloud}
            onCheckedChange={(on) => app.setContextPipelineMode(on ? "cloud-experimental" : "local")}
          >
            <Switch.Thumb className="pellaro-switch-thumb" />
          </Switch.Root>
        </label>
      </div>
      <div className="pellaro-switch-row">
        <div>
          <strong>{r.toggleTitle}</strong>
          <p className="pellaro-muted">{r.toggleDescription}</p>
          <ContextCardBadge variant={app.referenceKnowledgeEnabled ? "active" : "muted"}>
            {app.referenceKnowledgeEnabled ? r.enabledBadge : r.disabledBadge}
          </ContextCardBadge>
        </div>
        <Switch.Root
          className="pellaro-switch"
          aria-label={r.toggleAriaLabel}
          checked={app.referenceKnowledgeEnabled}
          onCheckedChange={app.setReferenceKnowledgeEnabled}
        >
          <Switch.Thumb className="pellaro-switch-thumb" />
        </Switch.Root>
      </div>
    </div>
  );
}
