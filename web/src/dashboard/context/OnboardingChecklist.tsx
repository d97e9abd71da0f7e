// The getting-started checklist at the top of the context page.
import { Check, X } from "lucide-react";
import { useNavigate } from "react-router-dom";
import { copy } from "../../copy/copy";
import { markOnboardingStep, setOnboardingDismissed, type OnboardingStep } from "../../settings/onboarding";
import { CompanyLogoIcon } from "../../ui/CompanyLogoIcon";

const o = copy.context.onboarding;

export const CHECKLIST_ITEMS: ReadonlyArray<{
  step: OnboardingStep;
  text: { label: string; hint: string; cta: string };
  target: string;
}> = [
  { step: "set_answer_style", text: o.items.answerStyle, target: "/context" },
  { step: "select_instruction", text: o.items.instruction, target: "/context" },
  { step: "open_overlay", text: o.items.overlay, target: "/overlay" },
];

export interface OnboardingChecklistProps {
  completedSteps: string[];
  onStepDone: (step: OnboardingStep) => void;
  onClose: () => void;
}

export function OnboardingChecklist({ completedSteps, onStepDone, onClose }: OnboardingChecklistProps) {
  const navigate = useNavigate();
  const done = CHECKLIST_ITEMS.filter((i) => completedSteps.includes(i.step)).length;
  const total = CHECKLIST_ITEMS.length;

  const mark = (step: OnboardingStep) => {
    if (completedSteps.includes(step)) return;
    markOnboardingStep(step);
    onStepDone(step);
  };
  const markAll = () => {
    CHECKLIST_ITEMS.forEach((i) => mark(i.step));
    onClose();
  };
  const dismiss = () => {
    setOnboardingDismissed();
    onClose();
  };

  return (
    <section className="pellaro-checklist" aria-label={o.title}>
      <div className="pellaro-row pellaro-spread">
        <div className="pellaro-row">
          <CompanyLogoIcon className="pellaro-checklist-logo" />
          <div>
            <h2>{o.title}</h2>
            <p className="pellaro-muted">{o.description}</p>
          </div>
        </div>
        <div className="pellaro-row">
          <span className="pellaro-muted">{o.doneCount(done, total)}</span>
          <button type="button" className="pellaro-icon-button" aria-label={o.dismissAriaLabel} onClick={dismiss}>
            <X size={14} />
          </button>
        </div>
      </div>
      <div className="pellaro-progress" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done}>
        <div style={{ width: `${(done / total) * 100}%` }} />
      </div>
      <ul className="pellaro-checklist-steps">
        {CHECKLIST_ITEMS.map((item) => {
          const isDone = completedSteps.includes(item.step);
          return (
            <li key={item.step} className={isDone ? "done" : undefined}>
              <span className="pellaro-check">{isDone && <Check size={12} />}</span>
              <div>
                <strong>{item.text.label}</strong>
                <p className="pellaro-muted">{item.text.hint}</p>
              </div>
              {!isDone && (
                <button
                  type="button"
                  onClick={() => {
                    mark(item.step);
                    navigate(item.target);
                  }}
                >
                  {item.text.cta}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <div className="pellaro-row">
        <button type="button" className="pellaro-primary-button" onClick={markAll}>
          {done === total ? o.allDoneClose : o.markAllDone}
        </button>
        <button type="button" className="pellaro-link-button" onClick={dismiss}>
          {o.skip}
        </button>
      </div>
    </section>
  );
}
