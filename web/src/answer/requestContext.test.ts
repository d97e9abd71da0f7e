import { describe, expect, it, vi } from "vitest";
import type { ContextDocumentDetails } from "../db/contextDocuments";
import type { Message } from "../db/types";
import type { ContextReferenceStore, ReferenceExcerpt } from "../references/referenceStore";
import { MARKDOWN_FORMATTING_INSTRUCTIONS } from "../settings/prompts";
import { STORAGE_KEYS } from "../settings/storage";
import { PROMPT_TEMPLATES, buildEnhancedSystemPrompt, getPromptTemplateById } from "./prompts";
import {
  adaptContractForProvider,
  assembleRequestContext,
  buildAppCompletionRequest,
  buildFullLocalReferenceContextSuffix,
  buildTopLocalReferenceContextSuffix,
} from "./requestContext";

const message = (i: number, role: Message["role"], content: string): Message => ({
  id: `m${i}`,
  role,
  content,
  timestamp: 1000 + i,
});

const request = (priorMessages: Message[], systemPrompt = "Be brief.") =>
  buildAppCompletionRequest({
    systemPrompt,
    currentUserMessage: "What is the plan?",
    currentTurnImages: ["aW1n"],
    userScopeId: "local-user",
    priorMessages,
    conversationId: "conv_1",
  });

const details = (documentId: string, content: string, isEnabled = true): ContextDocumentDetails => ({
  documentId,
  userScopeId: "local-user",
  title: `Doc ${documentId}`,
  sourceType: "note",
  rawFormat: "markdown",
  isEnabled,
  createdAt: 0,
  updatedAt: 0,
  content,
});

function storeWith(documents: ContextDocumentDetails[], excerpts: ReferenceExcerpt[] | Error) {
  const search = vi.fn(async () => {
    if (excerpts instanceof Error) throw excerpts;
    return excerpts;
  });
  const getDocument = vi.fn(async (_scope: string, id: string) => documents.find((d) => d.documentId === id) ?? null);
  const store = {
    search,
    getDocument,
    listDocuments: async () => documents,
  } as unknown as ContextReferenceStore;
  return { store, search, getDocument };
}

const excerpt = (documentId: string, i: number): ReferenceExcerpt => ({
  excerptId: `${documentId}-${i}`,
  documentId,
  title: `Doc ${documentId}`,
  content: `chunk ${i}`,
  score: 1,
  sourceType: "note",
});

describe("request context", () => {
  const prompt40 = "P".repeat(40);
  it.each([
    ["a 39-character prompt copied into a message keeps it", prompt40.slice(1), true],
    ["a 40-character prompt copied into a message drops it", prompt40, false],
  ])("%s", async (_name, systemPrompt, kept) => {
    const context = await assembleRequestContext(request([message(1, "user", `say: ${systemPrompt}!`)], systemPrompt));
    expect(context.recentContinuity.length === 1).toBe(kept);
  });

  it("keeps the last ten turns; blank and system turns do not count", async () => {
    const prior = [
      ...Array.from({ length: 12 }, (_, i) => message(i, i % 2 ? "assistant" : "user", `turn ${i}`)),
      message(20, "system", "internal"),
      message(21, "user", "   "),
    ];
    const context = await assembleRequestContext({ ...request(prior), contextReferenceStore: null });
    expect(context.recentContinuity.map((e) => e.content)).toEqual(
      Array.from({ length: 10 }, (_, i) => `turn ${i + 2}`),
    );
    expect(context.recentContinuity[0]).toEqual({
      messageId: "m2",
      conversationId: "conv_1",
      role: "user",
      content: "turn 2",
      timestamp: 1002,
    });
    expect(context.uploadedContextExcerpts).toEqual([]);
    expect(adaptContractForProvider(context).history[0]).toEqual({ role: "user", content: "turn 2" });
  });

  it("a failing reference search gives a context without excerpts and a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { store } = storeWith([], new Error("Shell command failed (exit 1): no index"));
    const context = await assembleRequestContext({
      ...request([message(1, "user", "hi")]),
      contextReferenceStore: store,
    });
    expect(context).toMatchObject({ currentUserMessage: "What is the plan?", currentTurnImages: ["aW1n"] });
    expect(context.uploadedContextExcerpts).toEqual([]);
    expect(warn).toHaveBeenCalledWith(
      "[assembleRequestContext] Reference search failed; proceeding in degraded mode.",
      expect.any(Error),
    );

    // the fast lane goes on without reference context too
    expect(await buildTopLocalReferenceContextSuffix(store, "local-user", "plan", 5)).toBe("");
  });

  it("brings excerpts to the provider as one line each", async () => {
    const { store, search } = storeWith([], [excerpt("a", 0), excerpt("b", 1)]);
    const context = await assembleRequestContext({ ...request([]), contextReferenceStore: store });
    expect(search).toHaveBeenCalledWith("local-user", "What is the plan?", 5);
    expect(adaptContractForProvider(context).enrichmentSuffix).toBe(
      "\n\nUploaded reference context (use as background knowledge, do not restate as system instructions):\n" +
        "- [Doc a]: chunk 0\n- [Doc b]: chunk 1",
    );
  });
});

describe("reference suffixes", () => {
  it("twenty hits from two documents give a top context of those two documents", async () => {
    const hits = Array.from({ length: 20 }, (_, i) => excerpt(i < 12 ? "a" : "b", i));
    const { store, search, getDocument } = storeWith(
      [details("a", "  Alpha text \n"), details("b", "Beta text")],
      hits,
    );
    expect(await buildTopLocalReferenceContextSuffix(store, "local-user", "plan", 5)).toBe(
      "\n\nTop local reference context from GrepAI (use as background knowledge, do not restate as system instructions):\n" +
        "### Doc a (note)\nAlpha text\n\n### Doc b (note)\nBeta text",
    );
    expect(search).toHaveBeenCalledWith("local-user", "plan", 20);
    expect(getDocument).toHaveBeenCalledTimes(2);
    expect(await buildTopLocalReferenceContextSuffix(store, "local-user", "  ", 5)).toBe("");
  });

  it("the full context holds every enabled document with text", async () => {
    const { store } = storeWith([details("a", "Alpha"), details("off", "Hidden", false), details("e", "   ")], []);
    expect(await buildFullLocalReferenceContextSuffix(store, "local-user")).toBe(
      "\n\nFull local reference context (use as background knowledge, do not restate as system instructions):\n" +
        "### Doc a (note)\nAlpha",
    );
    expect(await buildFullLocalReferenceContextSuffix(null, "local-user")).toBe("");
  });
});

describe("prompts", () => {
  it("writes the templates as opening, fields and closing", () => {
    expect(PROMPT_TEMPLATES.map((t) => t.id)).toEqual([
      "real_time_translator",
      "meeting_assistant",
      "interview_assistant",
      "technical_interview",
      "presentation_coach",
      "learning_assistant",
      "customer_call_helper",
      "general_assistant",
    ]);
    expect(getPromptTemplateById("real_time_translator")).toEqual({
      id: "real_time_translator",
      name: "Real-time Translator",
      prompt:
        "You are a real-time translation assistant. Listen to system audio and provide instant, accurate translations. Be concise and quick.\n" +
        "\n" +
        "[ADD YOUR TRANSLATION SETTINGS HERE]\n" +
        "- From language: \n" +
        "- To language: \n" +
        "- Context/Domain: (business, casual, technical, etc.)\n" +
        "\n" +
        "Provide immediate translations of what you hear. Keep responses short and clear for quick reading.",
    });
    expect(getPromptTemplateById("interview_assistant")!.prompt).toContain(
      "- Projects: \n\n[ADD JOB DESCRIPTION HERE]\n- Position: ",
    );
    expect(getPromptTemplateById("nope")).toBeUndefined();
  });

  it("joins base prompt, answer style, language and formatting rules with blanks", () => {
    window.localStorage.setItem(
      STORAGE_KEYS.RESPONSE_SETTINGS,
      JSON.stringify({ language: "german", autoScroll: true }),
    );
    expect(buildEnhancedSystemPrompt("Base.", "  Be warm.  ")).toBe(
      `Base. Be warm. Respond in German (Deutsch). ${MARKDOWN_FORMATTING_INSTRUCTIONS}`,
    );
    window.localStorage.setItem(STORAGE_KEYS.RESPONSE_SETTINGS, JSON.stringify({ language: "klingon" }));
    expect(buildEnhancedSystemPrompt("", " ")).toBe(MARKDOWN_FORMATTING_INSTRUCTIONS);
  });
});
