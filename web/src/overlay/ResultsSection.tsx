// Listen mode's results: transcript, starter, the answer with its lanes, and in conversation
// mode the earlier turns.
import * as Switch from "@radix-ui/react-switch";
import { useRef } from "react";
import { copy } from "../copy/copy";
import type { Message } from "../db/types";
import { CopyButton } from "../ui/CopyButton";
import { Markdown } from "../ui/Markdown";
import { AttachmentContext } from "./AttachmentContext";
import { keyHint } from "./Input";
import { AssistantResponseContent, LaneStatusIndicators, dueLanes } from "./LaneViews";
import { newestExchangesFirst } from "./ThreadMessages";
import type { LocalAnswerPipelineState } from "./types";

const t = copy.app.completion;
const r = copy.app.speech.results;

export interface StreamSessionView {
  partialTranscripts: Array<{ text: string; offsetMs?: number }>;
}

export interface ResultsSectionProps {
  lastTranscription: string;
  lastAIResponse: string;
  isAIProcessing: boolean;
  conversation: { messages: Message[] } | null;
  conversationMode: boolean;
  setConversationMode: (on: boolean) => void;
  firstAnswerStarter?: string | null;
  localAnswerPipeline?: LocalAnswerPipelineState | null;
  streamSession?: StreamSessionView | null;
  lastTurnImages: string[];
  lastTurnAttachmentDigest: string | null;
}

/** Earlier messages: the last two are left out when they are the current turn. */
export function previousMessages(messages: Message[], transcript: string, answer: string): Message[] {
  const n = messages.length;
  if (n >= 2) {
    const [user, assistant] = [messages[n - 2], messages[n - 1]];
    if (
      user.role === "user" &&
      user.content === transcript &&
      assistant.role === "assistant" &&
      assistant.content === answer
    )
      return messages.slice(0, -2);
  }
  return messages;
}

export function shownStarter(
  starter: string | null | undefined,
  lanes: LocalAnswerPipelineState | null | undefined,
  answer: string,
): string | null {
  if (!starter) return null;
  if (lanes?.mode === "deep-only") return null;
  if (lanes && lanes.fastLaneText !== "") return null;
  if (answer.startsWith(starter)) return null;
  return starter;
}

/**
 * The lanes to show the answer in. A new question heard resets the lane state for its own answer,
 * while the earlier answer stays on screen until the new one begins: that answer keeps the lanes
 * it was shown in, instead of turning into its lanes' texts run together.
 */
function useShownLanes(
  answer: string,
  lanes: LocalAnswerPipelineState | null | undefined,
  isProcessing: boolean,
): LocalAnswerPipelineState | null | undefined {
  const last = useRef<{ answer: string; lanes: LocalAnswerPipelineState } | null>(null);
  const due = dueLanes(lanes);
  if (lanes && (due.fast || due.deep)) {
    last.current = { answer, lanes };
    return lanes;
  }
  if (!isProcessing && answer !== "" && last.current?.answer === answer) return last.current.lanes;
  return lanes;
}

function Block({ label, children }: { label: React.ReactNode; children: React.ReactNode }) {
  return (
    <section className="pellaro-result-block">
      <div className="pellaro-label">{label}</div>
      {children}
    </section>
  );
}

export function ResultsSection(props: ResultsSectionProps) {
  const { lastTranscription, lastAIResponse: answer, isAIProcessing, conversationMode } = props;
  const lanes = props.localAnswerPipeline;
  const partials = props.streamSession?.partialTranscripts ?? [];
  const partial = partials.length > 0 ? partials[partials.length - 1].text : "";
  const transcript = lastTranscription || partial;
  const transcriptStreaming = !lastTranscription && partial !== "";
  const starter = shownStarter(props.firstAnswerStarter, lanes, answer);
  const shownLanes = useShownLanes(answer, lanes, isAIProcessing);
  if (!answer && !isAIProcessing && !transcript && !starter) return null;

  const transcriptBlock = transcript && (
    <Block label={transcriptStreaming ? r.systemStreaming : r.system}>
      <p className="pellaro-transcript">{transcript}</p>
    </Block>
  );
  const starterBlock = starter && (
    <Block label={r.starter}>
      <p>{starter}</p>
    </Block>
  );
  // While the question is still being heard nothing answers yet: no empty "assistant" block.
  const due = dueLanes(shownLanes);
  const answering = answer !== "" || isAIProcessing || due.fast || due.deep;
  const answerBlock = (placeholder: string) =>
    answering && (
      <Block
        label={
          <>
            <span>{t.assistant}</span>
            <LaneStatusIndicators lanes={lanes} isProcessing={isAIProcessing} />
            {isAIProcessing && <span className="pellaro-streaming">{t.streaming}</span>}
          </>
        }
      >
        <AssistantResponseContent
          answer={answer}
          isProcessing={isAIProcessing}
          lanes={shownLanes}
          placeholder={placeholder}
        />
      </Block>
    );
  const previous = previousMessages(props.conversation?.messages ?? [], lastTranscription, answer);

  return (
    <div className="pellaro-results">
      <div className="pellaro-drawer-header">
        <span className="pellaro-drawer-title">{conversationMode ? t.conversationStream : t.activeTelemetry}</span>
        <div className="pellaro-row">
          <kbd className="pellaro-kbd">{keyHint()}</kbd>
          <Switch.Root
            className="pellaro-switch"
            checked={conversationMode}
            aria-label={t.conversationStream}
            onCheckedChange={props.setConversationMode}
          >
            <Switch.Thumb className="pellaro-switch-thumb" />
          </Switch.Root>
          {answer && <CopyButton content={answer} />}
        </div>
      </div>
      {conversationMode ? (
        <>
          {starterBlock}
          {answerBlock(r.generating)}
          {transcriptBlock}
          {previous.length > 0 && (
            <Block label={r.previous}>
              <ol className="pellaro-previous">
                {newestExchangesFirst(previous).map((m) => (
                  <li key={m.id}>
                    <span className="pellaro-label">{m.role === "user" ? r.systemLabel : r.aiLabel}</span>
                    <Markdown text={m.content} />
                  </li>
                ))}
              </ol>
            </Block>
          )}
        </>
      ) : (
        <>
          {transcriptBlock}
          {starterBlock}
          {answerBlock(r.generatingResponse)}
        </>
      )}
      {!isAIProcessing && props.lastTurnImages.length > 0 && props.lastTurnAttachmentDigest && (
        <AttachmentContext images={props.lastTurnImages} digestMarkdown={props.lastTurnAttachmentDigest} />
      )}
    </div>
  );
}
