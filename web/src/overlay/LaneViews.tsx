// Answer views of listen mode: the fast and deep lane blocks, their indicators, and the
// whole answer when no lane is due.
import { copy } from "../copy/copy";
import { Markdown } from "../ui/Markdown";
import { Caret } from "./Input";
import type { LaneStatus, LocalAnswerPipelineState } from "./types";

const s = copy.app.speech.statusIndicator;

const active = (status: LaneStatus) => status === "preparing" || status === "streaming";

export function dueLanes(lanes: LocalAnswerPipelineState | null | undefined): { fast: boolean; deep: boolean } {
  if (!lanes) return { fast: false, deep: false };
  return {
    fast: lanes.mode !== "deep-only" && (lanes.fastLaneText !== "" || lanes.fastLaneStatus === "streaming"),
    deep: lanes.mode !== "fast-only" && (lanes.deepLaneText !== "" || active(lanes.deepLaneStatus)),
  };
}

export function LaneStatusIndicators({
  lanes,
  isProcessing,
}: {
  lanes: LocalAnswerPipelineState | null | undefined;
  isProcessing: boolean;
}) {
  if (!isProcessing || !lanes) return null;
  const words: string[] = [];
  if (lanes.fastLaneStatus === "streaming") words.push(s.fastLaneStreaming);
  if (lanes.mode !== "fast-only" && lanes.deepLaneStatus === "preparing") words.push(s.deepLanePreparing);
  if (lanes.deepLaneStatus === "streaming") words.push(s.deepLaneStreaming);
  if (words.length === 0) return null;
  return (
    <span className="pellaro-lane-indicators">
      {words.map((word) => (
        <span key={word} className="pellaro-lane-indicator">
          {word}
        </span>
      ))}
    </span>
  );
}

export function LaneAnswerBlock({
  title,
  text,
  status,
  placeholder,
  dashed,
}: {
  title: string;
  text: string;
  status: LaneStatus;
  placeholder: string;
  dashed?: boolean;
}) {
  return (
    <div className="pellaro-lane-block" data-dashed={dashed ? "true" : undefined} data-status={status}>
      <div className="pellaro-label">
        <span>{title}</span>
        {active(status) && <span className="pellaro-streaming">{status}</span>}
      </div>
      {text ? (
        <Markdown text={text} streaming={status === "streaming"}>
          {status === "streaming" && <Caret />}
        </Markdown>
      ) : (
        <div className="pellaro-placeholder pellaro-pulse">{placeholder}</div>
      )}
    </div>
  );
}

export function AssistantResponseContent({
  answer,
  isProcessing,
  lanes,
  placeholder,
}: {
  answer: string;
  isProcessing: boolean;
  lanes: LocalAnswerPipelineState | null | undefined;
  placeholder: string;
}) {
  const due = dueLanes(lanes);
  if (lanes && (due.fast || due.deep)) {
    return (
      <>
        {due.fast && (
          <LaneAnswerBlock
            title={s.fastLane}
            text={lanes.fastLaneText}
            status={lanes.fastLaneStatus}
            placeholder={placeholder}
            dashed
          />
        )}
        {due.deep && (
          <LaneAnswerBlock
            title={s.deepLane}
            text={lanes.deepLaneText}
            status={lanes.deepLaneStatus}
            placeholder={s.deepLanePreparing}
          />
        )}
      </>
    );
  }
  if (isProcessing && !answer) return <div className="pellaro-placeholder pellaro-pulse">{placeholder}</div>;
  return (
    <Markdown text={answer} streaming={isProcessing}>
      {isProcessing && <Caret />}
    </Markdown>
  );
}
