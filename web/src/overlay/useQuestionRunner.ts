// Runs the question lifecycle's effects that both flows share: the answer pipeline, its abort
// and the focus return. The flow-specific effects (saving, showing the turn) go to `onEffect`.
// Every answer of the pipeline goes back into the reducer as an event with its request id.
import { useCallback, useEffect, useRef, useState } from "react";
import { runTranscriptAnswerPipeline } from "../answer/pipelines";
import type { LaneEvent } from "../answer/lanes";
import { useApp } from "../app/AppProvider";
import {
  initialQuestionState,
  step,
  type QuestionEffect,
  type QuestionEvent,
  type QuestionState,
} from "./questionLifecycle";

export const FOCUS_RETURN_MS = 100;

export type Dispatch = (event: QuestionEvent) => void;

export interface QuestionRunnerOptions {
  onEffect: (effect: QuestionEffect, dispatch: Dispatch, read: () => QuestionState) => void;
  focusInput: () => void;
}

export function useQuestionRunner({ onEffect, focusInput }: QuestionRunnerOptions) {
  const app = useApp();
  const appRef = useRef(app);
  appRef.current = app;
  const [state, setState] = useState<QuestionState>(initialQuestionState);
  // The reducer's own store: events arrive from callbacks between renders, and each one must
  // see the state the previous one left.
  const store = useRef<QuestionState>(initialQuestionState);
  const controllers = useRef(new Map<string, AbortController>());
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const handlers = useRef({ onEffect, focusInput });
  handlers.current = { onEffect, focusInput };

  const read = useCallback(() => store.current, []);

  const dispatch: Dispatch = useCallback((event) => {
    const [next, effects] = step(store.current, event);
    store.current = next;
    setState(next);
    for (const effect of effects) run(effect);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- `run` only reads refs

  const run = (effect: QuestionEffect) => {
    switch (effect.kind) {
      case "start":
        void start(effect.requestId, effect);
        return;
      case "abort":
        controllers.current.get(effect.requestId)?.abort();
        controllers.current.delete(effect.requestId);
        return;
      case "focusInput": {
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          handlers.current.focusInput();
        }, FOCUS_RETURN_MS);
        timers.current.add(timer);
        return;
      }
      default:
        handlers.current.onEffect(effect, dispatch, read);
    }
  };

  const start = async (requestId: string, { turn }: Extract<QuestionEffect, { kind: "start" }>) => {
    const controller = new AbortController();
    controllers.current.set(requestId, controller);
    const isCurrent = () => {
      const q = store.current.question;
      return q.phase !== "idle" && q.requestId === requestId && !controller.signal.aborted;
    };
    const { systemPrompt, contextPipelineMode, answerPipelineMode, referenceKnowledgeEnabled } = appRef.current;
    try {
      const result = await runTranscriptAnswerPipeline({
        systemPrompt: systemPrompt ?? "",
        transcript: turn.question,
        conversationId: turn.conversationId,
        priorMessages: turn.history,
        imagesBase64: turn.images,
        contextPipelineMode,
        answerPipelineMode,
        referenceKnowledgeEnabled,
        signal: controller.signal,
        isCurrentRequest: isCurrent,
        onChunk: (text) => {
          if (isCurrent()) dispatch({ type: "chunk", requestId, text });
        },
        onLaneEvent: (event: LaneEvent) => {
          if (!isCurrent()) return;
          if (event.type === "attachment_digest_status") {
            dispatch({ type: "digestStatus", requestId, status: event.status });
          } else if (event.type === "attachment_context") {
            dispatch({ type: "attachmentContext", requestId, digestMarkdown: event.digestMarkdown });
          }
        },
      });
      if (!isCurrent()) return;
      dispatch({
        type: "finished",
        requestId,
        completed: result.completed,
        fullResponse: result.fullResponse,
        at: Date.now(),
      });
    } catch (error) {
      if (!isCurrent()) return;
      dispatch({ type: "failed", requestId, message: error instanceof Error && error.message ? error.message : null });
    } finally {
      if (controllers.current.get(requestId) === controller) controllers.current.delete(requestId);
    }
  };

  // Ending: the running request is cancelled and nothing it answers later is used.
  useEffect(
    () => () => {
      controllers.current.forEach((c) => c.abort());
      controllers.current.clear();
      timers.current.forEach(clearTimeout);
      store.current = { ...store.current, question: { phase: "idle" } };
    },
    [],
  );

  return { state, dispatch, read };
}
