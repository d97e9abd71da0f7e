import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/fake";
import {
  INITIAL_ANSWER_LANE_STATE,
  answerLaneReducer,
  createDuplicatePrefixFilter,
  type AnswerLaneState,
  type LaneEvent,
} from "./lanes";
import { onSessionExpired } from "../auth/sessionExpiry";
import { buildLocalAnswerLaneConfig } from "./localLanes";
import {
  MAX_ANSWER_CHARS,
  answerCutNotice,
  runCloudAnswerPipeline,
  runLocalAnswerPipeline,
  runTranscriptAnswerPipeline,
} from "./pipelines";
import { fetchCloudExperimentalAIResponse, fetchPellaroAIResponse } from "./streamClients";

vi.mock("../auth/token", () => ({
  requireCurrentAccessToken: async () => "tok-1",
  getCurrentAccessToken: async () => "tok-1",
}));
const auth = vi.hoisted(() => ({ refreshSession: vi.fn(), signOut: vi.fn(async () => undefined) }));
vi.mock("../auth/adapter", () => ({ authAdapter: auth }));

const EVENTS = [
  "answer_delta",
  "answer_done",
  "answer_error",
  "attachment_digest_status",
  "attachment_context",
  "chat_stream_chunk",
  "chat_stream_complete",
];

/** Answers chat_stream_response the way the shell does: both event families per delta. */
function scriptStreams(shell: FakeShell, answers: Array<Array<{ text: string; lane?: string }>>) {
  let call = 0;
  shell.on("chat_stream_response", (args: Record<string, unknown>) => {
    const requestId = args.requestId as string;
    const deltas = answers[call++] ?? [];
    let whole = "";
    for (const d of deltas) {
      whole += d.text;
      shell.emit("answer_delta", {
        type: "answer_delta",
        requestId,
        sessionId: "s",
        lane: d.lane ?? null,
        text: d.text,
      });
      shell.emit("chat_stream_chunk", { requestId, text: d.text });
    }
    shell.emit("answer_done", { type: "answer_done", requestId, sessionId: "s" });
    shell.emit("chat_stream_complete", { requestId, text: whole });
    return whole;
  });
}

async function collect(gen: AsyncGenerator<string>): Promise<string[]> {
  const out: string[] = [];
  for await (const c of gen) out.push(c);
  return out;
}

describe("local stream client", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });

  it("passes each delta once although the shell sends it in both families, then stops listening", async () => {
    scriptStreams(shell, [[{ text: "One " }, { text: "two " }, { text: "three" }]]);
    // another request's events and a late stranger must not leak in
    shell.emit("answer_delta", { requestId: "other", text: "x" });
    const events: LaneEvent[] = [];
    const chunks = await collect(
      fetchPellaroAIResponse({
        history: [{ role: "user", content: "hi" }],
        userMessage: "q",
        contextPipelineMode: "local",
        onLaneEvent: (e) => events.push(e),
      }),
    );
    expect(chunks).toEqual(["One ", "two ", "three"]);
    expect(events.filter((e) => e.type === "lane_status")).toEqual([
      { type: "lane_status", lane: "fast", status: "streaming" },
    ]);
    expect(events.at(-1)).toEqual({ type: "lanes_complete" });
    for (const name of EVENTS) expect(shell.listenerCount(name), name).toBe(0);
    const [call] = shell.callsTo("chat_stream_response");
    expect(call.args).toMatchObject({ accessToken: "tok-1", userMessage: "q", contextPipelineMode: "local" });
    expect(JSON.parse(call.args.history as string)).toEqual([
      { role: "user", content: [{ type: "text", text: "hi" }] },
    ]);
  });

  it("accepts bare-text chunks and passes the command's failure up after the chunks", async () => {
    shell.on("chat_stream_response", () => {
      shell.emit("chat_stream_chunk", "partial");
      throw "Your session has expired. Please sign in again.";
    });
    const seen: string[] = [];
    await expect(
      (async () => {
        for await (const c of fetchPellaroAIResponse({ history: [], userMessage: "q", contextPipelineMode: "local" }))
          seen.push(c);
      })(),
    ).rejects.toThrow("Your session has expired. Please sign in again.");
    expect(seen).toEqual(["partial"]);
    expect(shell.listenerCount("chat_stream_chunk")).toBe(0);
  });
});

describe("local stream client: ending the shell's stream", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.on("chat_stream_cancel", null);
  });

  /** An answer that sends one delta and then nothing: a stalled or slow backend. */
  function stalledAnswer() {
    shell.on("chat_stream_response", (args: Record<string, unknown>) => {
      shell.emit("chat_stream_chunk", { requestId: args.requestId, text: "Half" });
      return new Promise(() => undefined);
    });
  }
  const request = (signal?: AbortSignal) => ({
    history: [],
    userMessage: "q",
    contextPipelineMode: "local" as const,
    signal,
  });

  it.each([
    ["cancelled", true],
    ["abandoned by its reader (superseded)", false],
  ])("an answer %s asks the shell to end its stream, once", async (_name, abort) => {
    stalledAnswer();
    const controller = new AbortController();
    const seen: string[] = [];
    for await (const chunk of fetchPellaroAIResponse(request(controller.signal))) {
      seen.push(chunk);
      if (abort) controller.abort();
      else break;
    }
    expect(seen).toEqual(["Half"]);
    const [answer] = shell.callsTo("chat_stream_response");
    expect(shell.callsTo("chat_stream_cancel").map((c) => c.args)).toEqual([{ requestId: answer.args.requestId }]);
  });

  it("a finished or failed answer, or one cancelled before it was asked for, ends nothing", async () => {
    scriptStreams(shell, [[{ text: "Done." }]]);
    expect(await collect(fetchPellaroAIResponse(request()))).toEqual(["Done."]);
    shell.fail("chat_stream_response", "Failed to read chat stream: no data from the backend for 60 s");
    await expect(collect(fetchPellaroAIResponse(request()))).rejects.toThrow("no data from the backend");
    const controller = new AbortController();
    controller.abort();
    expect(await collect(fetchPellaroAIResponse(request(controller.signal)))).toEqual([]);
    expect(shell.callsTo("chat_stream_cancel")).toEqual([]);
  });
});

describe("local pipeline lanes", () => {
  const fast = [{ text: "Fast ", lane: "fast" }, { text: "answer." }];
  const deep = [{ text: "Fast answer. More", lane: "deep" }, { text: " detail." }];

  it.each([
    {
      mode: "fast-deep" as const,
      answers: [fast, deep],
      chunks: [
        ["Fast ", "fast"],
        ["answer.", "fast"],
        ["\n\n", "standard"],
        ["More", "deep"],
        [" detail.", "deep"],
      ],
      statuses: ["fast:streaming", "fast:done", "deep:preparing", "deep:streaming", "deep:done", "complete"],
    },
    {
      mode: "fast-only" as const,
      answers: [fast],
      chunks: [
        ["Fast ", "fast"],
        ["answer.", "fast"],
      ],
      statuses: ["fast:streaming", "fast:done", "complete"],
    },
    {
      mode: "deep-only" as const,
      answers: [[{ text: "Deep only.", lane: "deep" }]],
      chunks: [["Deep only.", "deep"]],
      statuses: ["deep:preparing", "deep:streaming", "deep:done", "complete"],
    },
  ])("$mode", async ({ mode, answers, chunks, statuses }) => {
    const shell = installFakeShell();
    scriptStreams(shell, answers);
    const got: Array<[string, string]> = [];
    const events: LaneEvent[] = [];
    const result = await runLocalAnswerPipeline({
      history: [],
      transcript: "Why this role?",
      imagesBase64: [],
      laneConfig: buildLocalAnswerLaneConfig(mode, "Base prompt", "Why this role?", null),
      referenceKnowledgeEnabled: false,
      signal: new AbortController().signal,
      isCurrentRequest: () => true,
      onChunk: (text, tag) => got.push([text, tag]),
      onLaneEvent: (e) => events.push(e),
    });
    expect(got).toEqual(chunks);
    const summary = events.flatMap((e) =>
      e.type === "lane_status" ? [`${e.lane}:${e.status}`] : e.type === "lanes_complete" ? ["complete"] : [],
    );
    expect(summary).toEqual(statuses);
    expect(result.completed).toBe(true);
    expect(result.fullResponse).toBe(chunks.map(([t]) => t).join(""));
    expect(got.filter(([t]) => t === "\n\n").length).toBe(mode === "fast-deep" ? 1 : 0);

    const calls = shell.callsTo("chat_stream_response");
    const deepCall = calls.at(-1)!.args;
    if (mode === "deep-only") {
      expect(deepCall.userMessage).toBe("Why this role?");
      expect(deepCall.systemPrompt).toContain("No Fast Lane answer was shown.");
    }
    if (mode === "fast-deep") {
      expect(deepCall.responseProfile).toBe("local-deep-lane");
      expect(deepCall.userMessage).toContain("Fast Lane answer already shown:\nFast answer.");
      expect(calls[0].args.systemPrompt).toMatch(/^Base prompt\n\nLocal Fast Lane instructions:\n/);
    }
  });

  it("cancelled while the deep lane prepares: not completed and nothing further reported", async () => {
    const shell = installFakeShell();
    scriptStreams(shell, [fast, deep]);
    const controller = new AbortController();
    const config = buildLocalAnswerLaneConfig("fast-deep", "Base", "Q", null);
    config.buildDeepLaneEnrichmentSuffix = async () => {
      controller.abort();
      return "";
    };
    const events: LaneEvent[] = [];
    const chunks: string[] = [];
    const result = await runLocalAnswerPipeline({
      history: [],
      transcript: "Q",
      imagesBase64: [],
      laneConfig: config,
      referenceKnowledgeEnabled: false,
      signal: controller.signal,
      isCurrentRequest: () => true,
      onChunk: (t) => chunks.push(t),
      onLaneEvent: (e) => events.push(e),
    });
    expect(result.completed).toBe(false);
    expect(events.at(-1)).toEqual({ type: "lane_status", lane: "deep", status: "preparing" });
    expect(chunks).toEqual(["Fast ", "answer.", "\n\n"]);
    expect(shell.callsTo("chat_stream_response")).toHaveLength(1);
  });
});

describe("answer lane reducer", () => {
  const state = (fast: string, deep: string, deepText = ""): AnswerLaneState => ({
    ...INITIAL_ANSWER_LANE_STATE,
    fastLaneStatus: fast as AnswerLaneState["fastLaneStatus"],
    deepLaneStatus: deep as AnswerLaneState["deepLaneStatus"],
    deepLaneText: deepText,
  });
  it.each([
    { from: state("streaming", "preparing"), event: { type: "lanes_complete" }, fast: "done", deep: "done" },
    { from: state("done", "idle", "text"), event: { type: "lanes_complete" }, fast: "done", deep: "done" },
    { from: state("idle", "idle"), event: { type: "lanes_complete" }, fast: "idle", deep: "idle" },
    { from: state("error", "streaming"), event: { type: "lanes_complete" }, fast: "error", deep: "done" },
    { from: state("streaming", "preparing"), event: { type: "lanes_error" }, fast: "error", deep: "error" },
    { from: state("done", "idle", "text"), event: { type: "lanes_error" }, fast: "done", deep: "idle" },
    {
      from: state("ready", "idle"),
      event: { type: "lane_status", lane: "deep", status: "preparing" },
      fast: "ready",
      deep: "preparing",
    },
  ] as Array<{ from: AnswerLaneState; event: LaneEvent; fast: string; deep: string }>)(
    "$event.type from $from.fastLaneStatus/$from.deepLaneStatus",
    ({ from, event, fast, deep }) => {
      const next = answerLaneReducer(from, event);
      expect([next.fastLaneStatus, next.deepLaneStatus]).toEqual([fast, deep]);
    },
  );
  it("appends lane text and resets", () => {
    let s = answerLaneReducer(INITIAL_ANSWER_LANE_STATE, { type: "lane_delta", lane: "deep", text: "a" });
    s = answerLaneReducer(s, { type: "lane_delta", lane: "deep", text: "b" });
    expect(s.deepLaneText).toBe("ab");
    expect(answerLaneReducer(s, { type: "reset" })).toEqual(INITIAL_ANSWER_LANE_STATE);
  });
});

describe("duplicate-prefix filter", () => {
  it.each([
    { name: "no prefix passes all", prefix: "  ", chunks: ["a", " b"], out: ["a", " b"] },
    {
      name: "repeat then new text",
      prefix: "I led the team.",
      chunks: ["I led", " the team.", "  Also X"],
      out: ["", "", "Also X"],
    },
    {
      name: "repeat and new text in one chunk",
      prefix: "Hello there",
      chunks: ["Hello there, friend"],
      out: [", friend"],
    },
    { name: "starts differently", prefix: "Hello", chunks: ["Help", " me"], out: ["Help", " me"] },
    { name: "only repeats", prefix: "Short answer.", chunks: [" Short", " answer."], out: ["", ""] },
    { name: "leading blanks kept when it departs", prefix: "Yes", chunks: ["  No"], out: ["  No"] },
  ])("$name", ({ prefix, chunks, out }) => {
    const filter = createDuplicatePrefixFilter(prefix);
    expect(chunks.map(filter)).toEqual(out);
  });
});

function streamResponse(parts: Array<string | Uint8Array>, init: ResponseInit = {}): Response {
  const enc = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const p of parts) controller.enqueue(typeof p === "string" ? enc.encode(p) : p);
      controller.close();
    },
  });
  return new Response(body, init);
}

describe("cloud stream client", () => {
  const line = (v: unknown) => JSON.stringify(v) + "\n";

  it("joins a character split across chunks, skips invalid lines and reads on after answer_done", async () => {
    const euro = new TextEncoder().encode(line({ type: "answer_delta", lane: "deep", text: "5 €" }));
    const cut = euro.length - 4; // inside the three bytes of the euro sign
    const fetchMock = vi.fn(async () =>
      streamResponse([
        line({ type: "answer_delta", text: "Price: " }),
        "not json\n[1,2]\n",
        euro.slice(0, cut),
        euro.slice(cut),
        line({ type: "answer_done" }),
        line({ type: "attachment_digest_status", status: "reading" }),
        line({ type: "answer_delta", lane: "deep", text: "!" }),
      ]),
    );
    vi.stubGlobal("fetch", fetchMock);
    const events: LaneEvent[] = [];
    const chunks = await collect(
      fetchCloudExperimentalAIResponse({
        history: [],
        userMessage: "q",
        imagesBase64: ["a", "b"],
        contextPipelineMode: "cloud-experimental",
        answerPipelineMode: "fast-deep",
        onLaneEvent: (e) => events.push(e),
      }),
    );
    expect(chunks).toEqual(["Price: ", "5 €", "!"]);
    expect(events.map((e) => e.type)).toEqual([
      "lane_status",
      "lane_delta",
      "lane_status",
      "lane_status",
      "lane_delta",
      "lanes_complete",
      "attachment_digest_status",
      "lane_delta",
    ]);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toMatch(/\/chat\/stream$/);
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer tok-1");
    expect(JSON.parse(init.body as string)).toEqual({
      userMessage: "q",
      imageBase64: ["a", "b"],
      history: [],
      contextPipelineMode: "cloud-experimental",
      answerPipelineMode: "fast-deep",
    });
  });

  it.each([
    {
      name: "stream_error",
      body: [
        line({ type: "answer_delta", text: "half" }),
        line({ type: "stream_error", code: "timeout", message: "Model timed out" }),
      ],
      status: 200,
      error: "Stream error [timeout]: Model timed out",
      lanesError: true,
    },
    {
      name: "stream_error without fields",
      body: [line({ type: "stream_error" })],
      status: 200,
      error: "Stream error [unknown]: Unknown stream error",
      lanesError: true,
    },
    {
      name: "answer_error without message",
      body: [line({ type: "answer_error", code: "rag" })],
      status: 200,
      error: "Cloud retrieval error: rag",
      lanesError: true,
    },
    {
      name: "error status with body",
      body: ["Quota exceeded"],
      status: 429,
      error: "Quota exceeded",
      lanesError: false,
    },
    {
      name: "error status with a JSON body for programs",
      body: ['{"error":"upstream overloaded"}'],
      status: 503,
      error: "Something went wrong with chat. Please try again or contact support.",
      lanesError: false,
    },
    {
      name: "502 with a JSON body",
      body: ['{"error":"bad gateway"}'],
      status: 502,
      error: "Pellaro is temporarily unavailable. Please try again in a moment.",
      lanesError: false,
    },
    {
      name: "error status without body",
      body: [],
      status: 500,
      error: "Cloud request failed with status 500",
      lanesError: false,
    },
  ])("$name fails the answer", async ({ body, status, error, lanesError }) => {
    vi.stubGlobal("fetch", async () => streamResponse(body, { status }));
    const events: LaneEvent[] = [];
    const chunks: string[] = [];
    const result = runCloudAnswerPipeline({
      history: [],
      transcript: "q",
      imagesBase64: [],
      answerPipelineMode: "fast-deep",
      referenceKnowledgeEnabled: true,
      signal: new AbortController().signal,
      isCurrentRequest: () => true,
      onChunk: (t) => chunks.push(t),
      onLaneEvent: (e) => events.push(e),
    });
    await expect(result).rejects.toThrow(error);
    expect(events.some((e) => e.type === "lanes_error")).toBe(lanesError);
  });

  it("adds one blank line before the deep lane and ends completed", async () => {
    vi.stubGlobal("fetch", async () =>
      streamResponse([
        line({ type: "answer_delta", lane: "fast", text: "Quick." }),
        line({ type: "answer_delta", lane: "deep", text: "Deeper." }),
        line({ type: "answer_delta", lane: "deep", text: " More." }),
        line({ type: "answer_done" }),
      ]),
    );
    const chunks: Array<[string, string]> = [];
    const result = await runCloudAnswerPipeline({
      history: [],
      transcript: "q",
      imagesBase64: [],
      answerPipelineMode: "fast-deep",
      referenceKnowledgeEnabled: true,
      signal: new AbortController().signal,
      isCurrentRequest: () => true,
      onChunk: (t, tag) => chunks.push([t, tag]),
    });
    expect(result).toEqual({ fullResponse: "Quick.\n\nDeeper. More.", fastLaneResponse: "", completed: true });
    expect(chunks.every(([, tag]) => tag === "standard")).toBe(true);
  });
});

describe("an answer past the bound", () => {
  const third = Math.ceil(MAX_ANSWER_CHARS / 3);
  const big = ["a".repeat(third), "b".repeat(third), "c".repeat(third), "never shown"];
  const cutAnswer = (big.join("").slice(0, MAX_ANSWER_CHARS) + answerCutNotice()).length;
  const localRequest = () => ({
    history: [],
    transcript: "q",
    imagesBase64: [],
    laneConfig: buildLocalAnswerLaneConfig("fast-deep", "", "q", null),
    referenceKnowledgeEnabled: false,
    signal: new AbortController().signal,
    isCurrentRequest: () => true,
  });

  it("is cut with a notice in the local pipeline, and the deep lane does not run", async () => {
    const shell = installFakeShell();
    scriptStreams(shell, [big.map((text) => ({ text, lane: "fast" })), [{ text: "deep", lane: "deep" }]]);
    const chunks: string[] = [];
    const events: LaneEvent[] = [];
    const result = await runLocalAnswerPipeline({
      ...localRequest(),
      onChunk: (t) => chunks.push(t),
      onLaneEvent: (e) => events.push(e),
    });
    expect(result.completed).toBe(true);
    expect(result.fullResponse).toBe(chunks.join(""));
    expect(result.fullResponse).toHaveLength(cutAnswer);
    expect(result.fullResponse.endsWith(answerCutNotice())).toBe(true);
    expect(result.fullResponse).not.toContain("never");
    expect(shell.callsTo("chat_stream_response")).toHaveLength(1);
    expect(events.at(-1)).toEqual({ type: "lanes_complete" });
  });

  // The rest is not wanted: a stream still open is ended, and a later failure (the shell's own
  // bound, a broken connection) is not shown over the cut answer.
  it.each([
    ["still streaming", () => new Promise(() => undefined), 1],
    ["failing at the shell's bound", () => Promise.reject(new Error("Failed to read chat stream: too long")), 0],
  ])("in the local pipeline, with the shell's stream %s, ends as cut", async (_name, after, cancels) => {
    const shell = installFakeShell();
    shell.on("chat_stream_cancel", null);
    shell.on("chat_stream_response", (args: Record<string, unknown>) => {
      for (const text of big) shell.emit("chat_stream_chunk", { requestId: args.requestId, text });
      return after();
    });
    const result = await runLocalAnswerPipeline({ ...localRequest(), onChunk: () => undefined });
    expect(result.completed).toBe(true);
    expect(result.fullResponse).toHaveLength(cutAnswer);
    const [answer] = shell.callsTo("chat_stream_response");
    expect(shell.callsTo("chat_stream_cancel").map((c) => c.args)).toEqual(
      Array(cancels).fill({ requestId: answer.args.requestId }),
    );
  });

  it("is cut with a notice in the cloud pipeline, and its request is ended", async () => {
    let signal: AbortSignal | undefined;
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined;
      return streamResponse(big.map((text) => JSON.stringify({ type: "answer_delta", text }) + "\n"));
    });
    const caller = new AbortController();
    const result = await runCloudAnswerPipeline({
      history: [],
      transcript: "q",
      imagesBase64: [],
      answerPipelineMode: "fast-only",
      referenceKnowledgeEnabled: false,
      signal: caller.signal,
      isCurrentRequest: () => true,
      onChunk: () => undefined,
    });
    expect(result.completed).toBe(true);
    expect(result.fullResponse).toHaveLength(cutAnswer);
    expect(result.fullResponse.endsWith(answerCutNotice())).toBe(true);
    expect(signal?.aborted).toBe(true);
    expect(caller.signal.aborted).toBe(false);
  });
});

describe("transcript pipeline", () => {
  const request = (mode: "local" | "cloud-experimental") => ({
    systemPrompt: "Be exact.",
    transcript: "Tell me about yourself",
    conversationId: "conv_1_a",
    priorMessages: [
      { id: "m1", role: "system" as const, content: "hidden", timestamp: 1 },
      { id: "m2", role: "user" as const, content: "Hi", timestamp: 2 },
      { id: "m3", role: "assistant" as const, content: "Hello", timestamp: 3 },
    ],
    imagesBase64: ["IMG"],
    contextPipelineMode: mode,
    answerPipelineMode: "fast-only" as const,
    referenceKnowledgeEnabled: false,
    signal: new AbortController().signal,
    isCurrentRequest: () => true,
    onChunk: () => undefined,
  });

  beforeEach(() => {
    window.localStorage.setItem("active_answer_style_name", "Pirate");
    window.localStorage.setItem("active_answer_style_prompt", "  Talk like a pirate.  ");
  });

  const EXPIRED = "Your session has expired. Please sign in again.";
  it.each([
    { name: "a renewed session asks once more", renewed: { accessToken: "tok-2" }, calls: 2, signedOut: false },
    { name: "a session that cannot be renewed ends", renewed: null, calls: 1, signedOut: true },
    { name: "a renewal that fails ends the session", renewed: new Error("refresh refused"), calls: 1, signedOut: true },
  ])("a 401 renews the session once: $name", async ({ renewed, calls, signedOut }) => {
    const shell = installFakeShell();
    let call = 0;
    shell.on("chat_stream_response", (args: Record<string, unknown>) => {
      if (call++ === 0) throw EXPIRED;
      shell.emit("answer_delta", { requestId: args.requestId, sessionId: "s", text: "Arr." });
      shell.emit("answer_done", { requestId: args.requestId, sessionId: "s" });
      return "Arr.";
    });
    auth.refreshSession.mockReset();
    auth.signOut.mockClear();
    if (renewed instanceof Error) auth.refreshSession.mockRejectedValue(renewed);
    else auth.refreshSession.mockResolvedValue(renewed);
    const expired = vi.fn();
    const stop = onSessionExpired(expired);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const result = runTranscriptAnswerPipeline(request("local"));
      if (signedOut) await expect(result).rejects.toThrow(EXPIRED);
      else await expect(result).resolves.toMatchObject({ fullResponse: "Arr.", completed: true });
    } finally {
      stop();
      errors.mockRestore();
    }
    expect(auth.refreshSession).toHaveBeenCalledTimes(1);
    expect(shell.callsTo("chat_stream_response")).toHaveLength(calls);
    expect(expired).toHaveBeenCalledTimes(signedOut ? 1 : 0);
    expect(auth.signOut).toHaveBeenCalledTimes(signedOut ? 1 : 0);
  });

  it("local mode streams through the shell with the history, the image and the answer style", async () => {
    const shell = installFakeShell();
    scriptStreams(shell, [[{ text: "Arr." }]]);
    const result = await runTranscriptAnswerPipeline(request("local"));
    expect(result).toMatchObject({ fullResponse: "Arr.", completed: true });
    const [call] = shell.callsTo("chat_stream_response");
    expect(call.args.imageBase64).toBe("IMG");
    expect(JSON.parse(call.args.history as string).map((m: { role: string }) => m.role)).toEqual(["user", "assistant"]);
    expect(call.args.systemPrompt).toMatch(
      /^Be exact\.\n\nLocal Fast Lane instructions:[\s\S]* Talk like a pirate\. Respond in English\. IMPORTANT - Formatting Rules/,
    );
  });

  it("cloud mode posts the same turn to the backend itself", async () => {
    installFakeShell();
    const fetchMock = vi.fn(async () =>
      streamResponse([JSON.stringify({ type: "answer_delta", text: "Arr." }) + "\n"]),
    );
    vi.stubGlobal("fetch", fetchMock);
    const result = await runTranscriptAnswerPipeline(request("cloud-experimental"));
    expect(result).toMatchObject({ fullResponse: "Arr.", completed: true });
    const body = JSON.parse((fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1].body as string);
    expect(body).toMatchObject({
      userMessage: "Tell me about yourself",
      imageBase64: "IMG",
      history: [
        { role: "user", content: "Hi" },
        { role: "assistant", content: "Hello" },
      ],
      contextPipelineMode: "cloud-experimental",
      answerPipelineMode: "fast-only",
      referenceKnowledgeEnabled: false,
    });
    expect(body.systemPrompt).toMatch(/^Be exact\. Talk like a pirate\./);
  });
});
