import { act, renderHook, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PipelineResult, TranscriptPipelineRequest } from "../answer/pipelines";
import { getConversationById } from "../db/conversations";
import type { Conversation } from "../db/types";
import { installFakeShell } from "../shell/fake";
import { attachSqlite } from "../test/sqliteShell";
import { extractImageBase64FromAttachments, jpegName, type Attachment } from "./attachments";
import { useChatCompletion } from "./useChatCompletion";

const runs: Array<{
  request: TranscriptPipelineRequest;
  finish: (r: Partial<PipelineResult>) => void;
  fail: (error: Error) => void;
}> = [];
vi.mock("../answer/pipelines", () => ({
  runTranscriptAnswerPipeline: (request: TranscriptPipelineRequest) =>
    new Promise<PipelineResult>((resolve, reject) =>
      runs.push({
        request,
        finish: (r) => resolve({ fullResponse: "", fastLaneResponse: "", completed: true, ...r }),
        fail: reject,
      }),
    ),
}));
vi.mock("../app/AppProvider", () => ({
  useApp: () => ({
    systemPrompt: "",
    screenshotConfiguration: { mode: "manual", autoPrompt: "", enabled: true },
    contextPipelineMode: "local",
    answerPipelineMode: "fast-only",
    referenceKnowledgeEnabled: false,
  }),
}));

beforeEach(() => {
  runs.length = 0;
  attachSqlite(installFakeShell("dashboard"));
});

describe("conversation page flow", () => {
  it("streams the answer into the shown conversation and stores it under the question's title", async () => {
    const { result } = renderHook(() => {
      const [conversation, setConversation] = useState<Conversation | null>(null);
      return { conversation, flow: useChatCompletion("conv_9_new", conversation, setConversation) };
    });
    act(() => result.current.flow.setInput("How do I prepare?"));
    act(() => void result.current.flow.submit());
    expect(result.current.flow.input).toBe("");
    expect(result.current.conversation?.messages.map((m) => m.role)).toEqual(["user"]);
    act(() => runs[0].request.onChunk("Practise ", "fast"));
    act(() => runs[0].request.onChunk("aloud.", "fast"));
    expect(result.current.conversation?.messages.at(-1)).toMatchObject({
      role: "assistant",
      content: "Practise aloud.",
    });
    await act(async () => runs[0].finish({ fullResponse: "Practise aloud." }));
    await waitFor(async () => expect(await getConversationById("conv_9_new")).not.toBeNull());
    const stored = await getConversationById("conv_9_new");
    expect(stored).toMatchObject({ title: "How do I prepare?" });
    expect(stored?.messages.map((m) => m.content)).toEqual(["How do I prepare?", "Practise aloud."]);
  });
});

function renderPage(initial: Conversation | null = null) {
  return renderHook(() => {
    const [conversation, setConversation] = useState<Conversation | null>(initial);
    return { conversation, flow: useChatCompletion("conv_9_new", conversation, setConversation) };
  });
}

describe("a question that does not finish", () => {
  it.each([
    ["cancelled", (page: ReturnType<typeof renderPage>) => act(() => page.result.current.flow.cancel())],
    ["ended incomplete", async () => act(async () => runs[0].finish({ completed: false }))],
    ["failed", async () => act(async () => runs[0].fail(new Error("Model timed out")))],
    ["superseded", () => undefined],
  ])("%s: it is taken off the page, is not history and is not saved", async (_n, end) => {
    const page = renderPage();
    act(() => void page.result.current.flow.submit("First?"));
    act(() => runs[0].request.onChunk("half an ans", "fast"));
    await end(page);
    act(() => void page.result.current.flow.submit("Second?"));
    expect(runs[1].request.priorMessages).toEqual([]);
    await act(async () => runs[1].finish({ fullResponse: "Full answer." }));
    await waitFor(async () => expect(await getConversationById("conv_9_new")).not.toBeNull());
    const stored = await getConversationById("conv_9_new");
    expect(stored?.messages.map((m) => m.content)).toEqual(["Second?", "Full answer."]);
    expect(page.result.current.conversation?.messages.map((m) => m.content)).toEqual(["Second?", "Full answer."]);
  });

  it("a failed question goes back into the field with its error shown", async () => {
    const page = renderPage();
    act(() => void page.result.current.flow.submit("Why?"));
    await act(async () => runs[0].fail(new Error("Please sign in to continue.")));
    expect(page.result.current.flow).toMatchObject({ input: "Why?", error: "Please sign in to continue." });
    expect(page.result.current.conversation?.messages).toEqual([]);
  });
});

describe("titles", () => {
  it("a screenshot question in a new conversation takes its prompt as title, not the placeholder", async () => {
    const fresh: Conversation = {
      id: "conv_9_new",
      title: "New conversation",
      messages: [],
      createdAt: 1,
      updatedAt: 1,
    };
    const page = renderPage(fresh);
    act(() => void page.result.current.flow.handleScreenshotSubmit("IMG", "What is on screen?"));
    expect(runs[0].request.imagesBase64).toEqual(["IMG"]);
    await act(async () => runs[0].finish({ fullResponse: "A chart." }));
    await waitFor(async () => expect(await getConversationById("conv_9_new")).not.toBeNull());
    expect(await getConversationById("conv_9_new")).toMatchObject({ title: "What is on screen?" });
  });
});

describe("attachments", () => {
  it.each([
    ["photo.png", "photo.jpg"],
    ["archive.tar.gz", "archive.tar.jpg"],
    ["notes", "notes.jpg"],
    ["  scan.jpeg ", "scan.jpg"],
  ])("%s is attached as %s", (name, expected) => expect(jpegName(name)).toBe(expected));

  it("names an unnamed file image_<ms>.jpg and sends identical images once", () => {
    expect(jpegName("")).toMatch(/^image_\d+\.jpg$/);
    const a = (id: string, base64: string, type = "image/jpeg"): Attachment => ({
      id,
      name: id,
      type,
      base64,
      size: 1,
    });
    expect(
      extractImageBase64FromAttachments([
        a("1", "X"),
        a("2", " X "),
        a("3", ""),
        a("4", "Y"),
        a("5", "Z", "text/plain"),
      ]),
    ).toEqual(["X", "Y"]);
  });
});
