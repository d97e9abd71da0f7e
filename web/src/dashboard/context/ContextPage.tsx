// "/context": what the assistant knows and how it answers.
import { useEffect, useState } from "react";
import { useAnswerStyles } from "../../answer/useAnswerStyles";
import { useInstructions } from "../../answer/useInstructions";
import { useApp } from "../../app/AppProvider";
import { copy } from "../../copy/copy";
import { getOnboardingStatus, shouldShowOnboarding, subscribeOnboardingChanged } from "../../settings/onboarding";
import { PageLayout } from "../../ui/PageLayout";
import { MarkdownSnippets, ResumeSection, UploadedReferences } from "../knowledge";
import { AnswerStyleSection } from "./AnswerStyleSection";
import { ContextPipelineToggle } from "./ContextPipelineToggle";
import { InstructionSection } from "./InstructionSection";
import { ContextCardBadge, ContextSectionHeader } from "./kit";
import { OnboardingChecklist } from "./OnboardingChecklist";

const t = copy.context;

/** The on-device or cloud panels, by pipeline mode. */
function ReferenceKnowledge() {
  const { contextPipelineMode } = useApp();
  return (
    <section className="pellaro-context-section">
      <ContextSectionHeader label={t.reference.sectionTitle} />
      <ContextPipelineToggle />
      {contextPipelineMode === "cloud-experimental" ? (
        <>
          <ResumeSection />
          <MarkdownSnippets />
          <div className="pellaro-context-note">
            <strong>On-device Reference Knowledge</strong>
            <p className="pellaro-muted">
              On-device references are not used in this mode. Switch to On-device context to use them.
            </p>
          </div>
        </>
      ) : (
        <>
          <div className="pellaro-context-note">
            <div className="pellaro-row">
              <strong>On-device context active</strong>
              <ContextCardBadge variant="active">Local Reference Knowledge only</ContextCardBadge>
            </div>
            <p className="pellaro-muted">
              On-device context uses local Reference Knowledge only. Cloud Markdown Snippets are not used in this mode.
            </p>
          </div>
          <UploadedReferences />
        </>
      )}
    </section>
  );
}

export function Context() {
  const instructions = useInstructions();
  const answerStyles = useAnswerStyles();
  const [saveError, setSaveError] = useState<string | null>(null);
  const [showChecklist, setShowChecklist] = useState(shouldShowOnboarding);
  const [completedSteps, setCompletedSteps] = useState(() => getOnboardingStatus().completedSteps);
  const error = saveError ?? instructions.error;
  // Selecting a card marks its step too; the checklist follows.
  useEffect(() => subscribeOnboardingChanged(() => setCompletedSteps(getOnboardingStatus().completedSteps)), []);

  return (
    <PageLayout title={t.page.title} description={t.page.description}>
      {showChecklist && (
        <OnboardingChecklist
          completedSteps={completedSteps}
          onStepDone={(step) => setCompletedSteps((s) => (s.includes(step) ? s : [...s, step]))}
          onClose={() => setShowChecklist(false)}
        />
      )}
      {error && (
        <p className="pellaro-error" role="alert">
          {error}
        </p>
      )}
      <div className="pellaro-context-columns">
        <div>
          <InstructionSection hook={instructions} onError={setSaveError} />
          <AnswerStyleSection hook={answerStyles} />
        </div>
        <div>
          <ReferenceKnowledge />
        </div>
      </div>
    </PageLayout>
  );
}
