// Lane bookkeeping: an answer streams in a quick fast lane, a deeper deep lane, or both.
// The stream clients report lane events; the bar and listen mode fold them with the reducer.

export type LaneId = "fast" | "deep";
export type LaneStatus = "idle" | "ready" | "preparing" | "streaming" | "done" | "error";
/** Tag a pipeline passes with each chunk: lane text, or "standard" for cloud text and separators. */
export type ChunkTag = LaneId | "standard";

export type LaneEvent =
  | { type: "lane_status"; lane: LaneId; status: LaneStatus }
  | { type: "lane_delta"; lane: LaneId; text: string }
  | { type: "lanes_complete" }
  | { type: "lanes_error" }
  | { type: "attachment_digest_status"; status: string }
  | { type: "attachment_context"; digestMarkdown: string; imageCount: number }
  | { type: "reset" };

export type LaneEventHandler = (event: LaneEvent) => void;

export interface AnswerLaneState {
  fastLaneStatus: LaneStatus;
  deepLaneStatus: LaneStatus;
  fastLaneText: string;
  deepLaneText: string;
}

export const INITIAL_ANSWER_LANE_STATE: AnswerLaneState = {
  fastLaneStatus: "idle",
  deepLaneStatus: "idle",
  fastLaneText: "",
  deepLaneText: "",
};

/** Anything but "deep" (a missing lane included) is the fast lane. */
export function resolveAnswerLaneId(lane: unknown): LaneId {
  return lane === "deep" ? "deep" : "fast";
}

/**
 * Reports one delta of `lane`, with the status changes that switching lanes implies, and
 * gives the lane that is current afterwards.
 */
export function emitLaneDeltaEvent(
  onLaneEvent: LaneEventHandler | undefined,
  currentLane: LaneId | null,
  lane: LaneId,
  text: string,
): LaneId {
  if (lane !== currentLane) {
    if (currentLane === "fast" && lane === "deep") onLaneEvent?.({ type: "lane_status", lane: "fast", status: "done" });
    onLaneEvent?.({ type: "lane_status", lane, status: "streaming" });
  }
  onLaneEvent?.({ type: "lane_delta", lane, text });
  return lane;
}

export function answerLaneReducer(state: AnswerLaneState, event: LaneEvent): AnswerLaneState {
  switch (event.type) {
    case "lane_status":
      return event.lane === "fast"
        ? { ...state, fastLaneStatus: event.status }
        : { ...state, deepLaneStatus: event.status };
    case "lane_delta":
      return event.lane === "fast"
        ? { ...state, fastLaneText: state.fastLaneText + event.text }
        : { ...state, deepLaneText: state.deepLaneText + event.text };
    case "lanes_complete": {
      const deep = state.deepLaneStatus;
      const deepDone = deep === "streaming" || deep === "preparing" || (deep === "idle" && state.deepLaneText !== "");
      return {
        ...state,
        fastLaneStatus: state.fastLaneStatus === "streaming" ? "done" : state.fastLaneStatus,
        deepLaneStatus: deepDone ? "done" : deep,
      };
    }
    case "lanes_error": {
      const deep = state.deepLaneStatus;
      return {
        ...state,
        fastLaneStatus: state.fastLaneStatus === "streaming" ? "error" : state.fastLaneStatus,
        deepLaneStatus: deep === "streaming" || deep === "preparing" ? "error" : deep,
      };
    }
    case "reset":
      return INITIAL_ANSWER_LANE_STATE;
    default:
      return state;
  }
}

/**
 * A filter for the deep lane's chunks that swallows a restatement of the fast text already on
 * screen: while the deep text so far is still a beginning of the fast text nothing passes; once
 * it departs, what follows the repeated prefix (or everything, when it never repeated) passes.
 */
export function createDuplicatePrefixFilter(prefix: string): (chunk: string) => string {
  const target = prefix.trim();
  if (!target) return (chunk) => chunk;
  let active = true;
  let buffer = "";
  return (chunk) => {
    if (!active) return chunk;
    buffer += chunk;
    const trimmed = buffer.trimStart();
    if (target.startsWith(trimmed)) return "";
    active = false;
    if (trimmed.startsWith(target)) return trimmed.slice(target.length).trimStart();
    return buffer;
  };
}
