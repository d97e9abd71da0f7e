import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PipelineResult, TranscriptPipelineRequest } from "../../answer/pipelines";
import type { Conversation } from "../../db/types";
import { installFakeShell, type FakeShell } from "../../shell/fake";
import { starterBank } from "../classifier/starterBank";
import { getStreamingDiagnostics } from "../streamingDiagnostics";
import { useSystemAudio } from "../useSystemAudio";
import { DEFAULT_VAD_CONFIG, VAD_CONFIG_KEY } from "./vadConfig";

interface Run {
  request: TranscriptPipelineRequest;
  finish: (text: string) => void;
}
const runs: Run[] = [];
vi.mock("../../answer/pipelines", () => ({
  runTranscriptAnswerPipeline: (request: TranscriptPipelineRequest) =>
    new Promise<PipelineResult>((resolve) => {
      runs.push({
        request,
        finish: (text) => {
          request.onChunk(text, "fast");
          resolve({ fullResponse: text, fastLaneResponse: text, completed: true });
        },
      });
    }),
}));

const saves: Conversation[] = [];
let saveGate: Promise<void> = Promise.resolve();
vi.mock("../../db/conversations", () => ({
  saveConversation: async (c: Conversation) => {
    saves.push(structuredClone(c));
    await saveGate;
    return c;
  },
}));

let token: () => Promise<string> = async () => "secret-token";
vi.mock("../../auth/token", () => ({ requireCurrentAccessToken: () => token() }));

let outputId = "default";
vi.mock("../../app/AppProvider", () => ({
  useApp: () => ({
    systemPrompt: "Be brief.",
    selectedAudioDevices: { input: { id: "", name: "" }, output: { id: outputId, name: "Speakers" } },
    contextPipelineMode: "local",
    answerPipelineMode: "fast-deep",
    referenceKnowledgeEnabled: false,
  }),
}));

let shell: FakeShell;
beforeEach(() => {
  runs.length = 0;
  saves.length = 0;
  saveGate = Promise.resolve();
  token = async () => "secret-token";
  outputId = "default";
  window.localStorage.clear();
  shell = installFakeShell();
  shell
    .on("check_system_audio_access", true)
    .on("stop_system_audio_capture", null)
    .on("start_system_audio_capture", null)
    .on("update_vad_config", null)
    .on("manual_stop_continuous", null);
});
afterEach(() => vi.useRealTimers());

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function listening() {
  const hook = renderHook(() => useSystemAudio({ resizeWindow: () => undefined }));
  await waitFor(() => expect(shell.listenerCount("stt_final")).toBe(1));
  await act(() => hook.result.current.startCapture());
  return hook;
}

const startArgs = () => shell.callsTo("start_system_audio_capture").map((c) => c.args);
/** The session id of Auto Listen segment `n` of the latest start (the shell's "<run id>-<suffix>"). */
const segment = (n: number | string) =>
  `${String((startArgs().at(-1)?.streaming as { session_id?: string } | undefined)?.session_id)}-${n}`;

describe("Auto Listen start", () => {
  it.each([
    ["default", undefined],
    ["alsa_output.speakers", "alsa_output.speakers"],
  ])("output device %s: stop, then start with the device id %s and snake_case streaming", async (id, deviceId) => {
    outputId = id;
    const { result } = await listening();
    expect(shell.commandNames()).toEqual([
      "check_system_audio_access",
      "stop_system_audio_capture",
      "start_system_audio_capture",
    ]);
    const [args] = startArgs();
    expect(args.vadConfig).toEqual(DEFAULT_VAD_CONFIG);
    expect("deviceId" in args && args.deviceId !== undefined).toBe(deviceId !== undefined);
    expect(args.deviceId).toBe(deviceId);
    expect(args.streaming).toEqual({
      access_token: "secret-token",
      session_id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      capture_mode: "vad",
    });
    expect(result.current.capturing).toBe(true);
    expect(result.current.conversation.id).toMatch(/^sysaudio_conv_\d+_[0-9a-z]+$/);
    expect(JSON.stringify(getStreamingDiagnostics())).not.toContain("secret-token");
  });

  it("two starts at once (shortcut and drawer) start one capture", async () => {
    const hook = renderHook(() => useSystemAudio({ resizeWindow: () => undefined }));
    await waitFor(() => expect(shell.listenerCount("stt_final")).toBe(1));
    await act(() => Promise.all([hook.result.current.startCapture(), hook.result.current.startCapture()]));
    expect(shell.callsTo("stop_system_audio_capture")).toHaveLength(1);
    expect(startArgs()).toHaveLength(1);
  });

  it("a token failure shows the sign-in message and leaves listening off", async () => {
    token = async () => {
      throw new Error("Please sign in to continue.");
    };
    const { result } = await listening();
    expect(result.current.error).toBe("Failed to get access token for streaming: Please sign in to continue.");
    expect(result.current.capturing).toBe(false);
    expect(result.current.isPopoverOpen).toBe(true);
    expect(startArgs()).toHaveLength(0);
  });

  it("without the permission only marks setup as required", async () => {
    shell.on("check_system_audio_access", false);
    const { result } = await listening();
    expect(result.current.setupRequired).toBe(true);
    expect(result.current.capturing).toBe(false);
    expect(shell.commandNames()).toEqual(["check_system_audio_access"]);
  });

  it.each([
    [
      "a missing key",
      { ...DEFAULT_VAD_CONFIG, silence_chunks: undefined, sensitivity_rms: 0.02 },
      { sensitivity_rms: 0.02 },
    ],
    ["sensitivity 1.5", { ...DEFAULT_VAD_CONFIG, sensitivity_rms: 1.5, silence_chunks: 30 }, { silence_chunks: 30 }],
    ["a huge duration and hop 0", { ...DEFAULT_VAD_CONFIG, max_recording_duration_secs: 1e12, hop_size: 0 }, {}],
    ["not JSON", "{", {}],
  ])("a stored config with %s reaches the shell checked", async (_name, stored, kept) => {
    window.localStorage.setItem(VAD_CONFIG_KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
    await listening();
    expect(startArgs()[0].vadConfig).toEqual({ ...DEFAULT_VAD_CONFIG, ...kept });
  });

  it("a config is stored only after the shell accepted it", async () => {
    const { result } = await listening();
    shell.fail("update_vad_config", "Invalid sensitivity_rms: must be 0.0-1.0");
    await act(() => result.current.updateVadConfiguration({ ...DEFAULT_VAD_CONFIG, peak_threshold: 0.05 }));
    expect(window.localStorage.getItem(VAD_CONFIG_KEY)).toBeNull();
    shell.on("update_vad_config", null);
    await act(() => result.current.updateVadConfiguration({ ...DEFAULT_VAD_CONFIG, peak_threshold: 0.05 }));
    expect(JSON.parse(window.localStorage.getItem(VAD_CONFIG_KEY)!).peak_threshold).toBe(0.05);
  });
});

describe("transcripts and answers", () => {
  const motivation = starterBank.find((r) => r.id === "mo-001")!.first_answer_starter;

  it("shows the starter from stable partials before the final and passes it as the fast-lane prefix", async () => {
    const { result } = await listening();
    const S1 = segment(1);
    act(() => shell.emit("stream_started", { sessionId: S1, captureMode: "vad" }));
    act(() => shell.emit("stt_partial", { sessionId: S1, text: "what motivates you" }));
    expect(result.current.firstAnswerStarter).toBeNull();
    act(() => shell.emit("stt_partial", { sessionId: S1, text: "what motivates you to" }));
    expect(result.current.firstAnswerStarter).toBe(motivation);
    expect(result.current.streamSession.classificationSource).toBe("partial");
    expect(runs).toHaveLength(0);

    // a final of another session is not answered
    act(() => shell.emit("stt_final", { sessionId: "S0", text: "what are your salary expectations" }));
    await flush();
    expect(runs).toHaveLength(0);

    act(() => shell.emit("stt_final", { sessionId: S1, text: "what motivates you to apply" }));
    await waitFor(() => expect(runs).toHaveLength(1));
    expect(runs[0].request.fastLanePrefix).toBe(motivation);
    expect(runs[0].request.transcript).toBe("what motivates you to apply");
    expect(result.current.firstAnswerStarter).toBe(motivation);
    const logged = JSON.stringify(getStreamingDiagnostics());
    expect(logged).not.toContain("motivates");
  });

  it("saves once, 500 ms after the answer completed, and saves again after a save that was running", async () => {
    const { result } = await listening();
    const S1 = segment(1);
    vi.useFakeTimers();
    act(() => shell.emit("stream_started", { sessionId: S1, captureMode: "vad" }));
    act(() => shell.emit("stt_final", { sessionId: S1, text: "Tell me about a mistake" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    let release!: () => void;
    saveGate = new Promise((r) => (release = r));
    await act(async () => runs[0].finish("I learned a lot."));
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(saves).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(saves).toHaveLength(1);
    expect(saves[0].id).toMatch(/^sysaudio_conv_/);
    expect(saves[0].messages.map((m) => m.content)).toEqual(["Tell me about a mistake", "I learned a lot."]);

    // a second turn while the first save still runs is saved right after it
    act(() => shell.emit("stt_final", { sessionId: S1, text: "And then?" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => runs[1].finish("Then it worked."));
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(saves).toHaveLength(1);
    await act(async () => release());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(saves).toHaveLength(2);
    expect(saves[1].messages).toHaveLength(4);
    expect(result.current.conversation.messages).toHaveLength(4);
  });
});

describe("Hold-to-Record", () => {
  it("a tap released before the recording started sends the stop only after continuous-recording-start", async () => {
    window.localStorage.setItem(VAD_CONFIG_KEY, JSON.stringify({ ...DEFAULT_VAD_CONFIG, enabled: false }));
    const { result } = await listening();
    expect(startArgs()).toHaveLength(0); // nothing runs in the shell until Space
    act(() => result.current.setIsSystemAudioShortcutEnabled(true));
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: " " })));
    act(() => void window.dispatchEvent(new KeyboardEvent("keyup", { key: " " })));
    await waitFor(() => expect(result.current.pttPhase).toBe("idle"));
    await flush();
    expect(startArgs()).toHaveLength(1);
    expect(startArgs()[0].vadConfig).toMatchObject({ enabled: false });
    expect(startArgs()[0].streaming).toMatchObject({ capture_mode: "ptt" });
    expect(shell.callsTo("manual_stop_continuous")).toHaveLength(0);
    act(() => shell.emit("continuous-recording-start", 180));
    await waitFor(() => expect(shell.callsTo("manual_stop_continuous")).toHaveLength(1));
    expect(result.current.isProcessing).toBe(true);
  });

  it("Space in a text field does nothing", async () => {
    window.localStorage.setItem(VAD_CONFIG_KEY, JSON.stringify({ ...DEFAULT_VAD_CONFIG, enabled: false }));
    const { result } = await listening();
    act(() => result.current.setIsSystemAudioShortcutEnabled(true));
    const input = document.createElement("input");
    document.body.append(input);
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true })));
    await flush();
    expect(startArgs()).toHaveLength(0);
    input.remove();
  });
});

describe("stops, presses and finals that overlap", () => {
  const holdToRecord = () =>
    window.localStorage.setItem(VAD_CONFIG_KEY, JSON.stringify({ ...DEFAULT_VAD_CONFIG, enabled: false }));
  const key = (type: "keydown" | "keyup") =>
    act(() => void window.dispatchEvent(new KeyboardEvent(type, { key: " " })));

  /** The shell's capture as it is after every command answered: started minus stopped. */
  function trackShellCapture(gate: Promise<void>) {
    const trace: string[] = [];
    shell.on("start_system_audio_capture", async () => {
      trace.push("start called");
      await gate;
      trace.push("start answered");
      return null;
    });
    shell.on("stop_system_audio_capture", () => void trace.push("stop"));
    const running = () => trace.lastIndexOf("start answered") > trace.lastIndexOf("stop");
    return { trace, running };
  }

  it.each([
    ["while the token is being fetched", "token"],
    ["while the shell is starting the capture", "start"],
  ])("a stop %s wins: no capture is left running and listening is off", async (_name, when) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const { trace, running } = trackShellCapture(when === "start" ? gate : Promise.resolve());
    let tokenGiven!: (t: string) => void;
    if (when === "token") token = () => new Promise((r) => (tokenGiven = r));
    const hook = renderHook(() => useSystemAudio({ resizeWindow: () => undefined }));
    await waitFor(() => expect(shell.listenerCount("stt_final")).toBe(1));
    let started!: Promise<void>;
    act(() => void (started = hook.result.current.startCapture()));
    if (when === "token") await waitFor(() => expect(tokenGiven).toBeDefined());
    else await waitFor(() => expect(trace).toContain("start called"));
    let stoppedOff!: Promise<boolean>;
    act(() => void (stoppedOff = hook.result.current.stopCapture()));
    await act(async () => {
      if (when === "token") tokenGiven("late-token");
      release();
      await started;
      await stoppedOff;
    });
    await flush();
    expect(running()).toBe(false);
    expect(hook.result.current.capturing).toBe(false);
    if (when === "token") expect(trace).not.toContain("start called");
  });

  it("Space pressed again within the grace: its release still ends the one recording", async () => {
    holdToRecord();
    const { result } = await listening();
    act(() => result.current.setIsSystemAudioShortcutEnabled(true));
    key("keydown");
    await waitFor(() => expect(startArgs()).toHaveLength(1));
    act(() => shell.emit("continuous-recording-start", 180));
    key("keyup");
    key("keydown"); // within the 100 ms grace
    expect(result.current.pttPhase).toBe("holding");
    key("keyup");
    await waitFor(() => expect(shell.callsTo("manual_stop_continuous")).toHaveLength(1));
    expect(startArgs()).toHaveLength(1);
    await waitFor(() => expect(result.current.isProcessing).toBe(true));
  });

  it.each([
    ["signed out", "token"],
    ["the shell refuses the recording", "start"],
  ])("Hold-to-Record, %s: the press ends with the error, not in Transcribing", async (_name, what) => {
    holdToRecord();
    const { result } = await listening();
    if (what === "token") {
      token = async () => {
        throw new Error("Please sign in to continue.");
      };
    } else shell.fail("start_system_audio_capture", "no output device");
    act(() => result.current.setIsSystemAudioShortcutEnabled(true));
    key("keydown");
    key("keyup");
    await act(() => new Promise((r) => setTimeout(r, 150)));
    expect(result.current.isProcessing).toBe(false);
    expect(result.current.pttPhase).toBe("idle");
    expect(result.current.error).toContain(what === "token" ? "Please sign in to continue." : "no output device");
    // the next press starts a new recording
    token = async () => "secret-token";
    shell.on("start_system_audio_capture", null);
    key("keydown");
    await waitFor(() => expect(result.current.pttPhase).toBe("holding"));
    await waitFor(() => expect(startArgs().length).toBeGreaterThanOrEqual(what === "token" ? 1 : 2));
  });

  it("finals of sessions this run did not open (the ask mode's microphone) are not answered", async () => {
    await listening();
    act(() => shell.emit("stream_started", { sessionId: "mic-session", captureMode: "vad" }));
    act(() => shell.emit("stt_final", { sessionId: "mic-session", text: "what motivates you" }));
    await flush();
    expect(runs).toHaveLength(0);
    act(() => shell.emit("stt_final", { sessionId: segment("a"), text: "what motivates you" }));
    await waitFor(() => expect(runs).toHaveLength(1));
  });

  it("two questions back to back in Auto Listen: both answered in order, both saved", async () => {
    const { result } = await listening();
    const [A, B] = [segment("a"), segment("b")];
    act(() => shell.emit("stream_started", { sessionId: A, captureMode: "vad" }));
    act(() => shell.emit("stream_started", { sessionId: B, captureMode: "vad" })); // B opens before A's final
    act(() => shell.emit("stt_final", { sessionId: A, text: "What is your biggest weakness?" }));
    act(() => shell.emit("stt_final", { sessionId: B, text: "And your greatest strength?" }));
    await waitFor(() => expect(runs).toHaveLength(1));
    expect(runs[0].request.transcript).toBe("What is your biggest weakness?");
    await act(async () => runs[0].finish("Impatience."));
    await waitFor(() => expect(runs).toHaveLength(2));
    expect(runs[1].request.transcript).toBe("And your greatest strength?");
    expect(runs[1].request.priorMessages).toHaveLength(2);
    await act(async () => runs[1].finish("Persistence."));
    await waitFor(() => expect(saves.at(-1)?.messages).toHaveLength(4), { timeout: 2000 });
    expect(result.current.conversation.messages.map((m) => m.content)).toEqual([
      "What is your biggest weakness?",
      "Impatience.",
      "And your greatest strength?",
      "Persistence.",
    ]);
  });

  it('"New" during a running save: the turn that waited is saved under its own conversation', async () => {
    const { result } = await listening();
    const S1 = segment(1);
    const firstId = result.current.conversation.id;
    vi.useFakeTimers();
    act(() => shell.emit("stream_started", { sessionId: S1, captureMode: "vad" }));
    act(() => shell.emit("stt_final", { sessionId: S1, text: "First?" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    let release!: () => void;
    saveGate = new Promise((r) => (release = r));
    await act(async () => runs[0].finish("One."));
    await act(() => vi.advanceTimersByTimeAsync(500)); // the first save starts and hangs
    act(() => shell.emit("stt_final", { sessionId: S1, text: "Second?" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => runs[1].finish("Two."));
    await act(() => vi.advanceTimersByTimeAsync(600)); // waits behind the running save
    await act(() => result.current.startNewConversation());
    await act(async () => release());
    await act(() => vi.advanceTimersByTimeAsync(0));
    const last = saves.filter((c) => c.id === firstId).at(-1);
    expect(last?.messages.map((m) => m.content)).toEqual(["First?", "One.", "Second?", "Two."]);
    expect(result.current.conversation.id).not.toBe(firstId);
  });

  it('after "New", a question is answered at once even while the aborted answer has not settled', async () => {
    const { result } = await listening();
    act(() => shell.emit("stt_final", { sessionId: segment("a"), text: "First?" }));
    await waitFor(() => expect(runs).toHaveLength(1)); // this pipeline never settles
    await act(() => result.current.startNewConversation());
    act(() => void result.current.submitMicrophoneTranscript("Second?"));
    await waitFor(() => expect(runs).toHaveLength(2));
    expect(runs[1].request.transcript).toBe("Second?");
  });

  it("switching to Auto Listen while Hold-to-Record is on starts the Auto Listen capture", async () => {
    holdToRecord();
    const { result } = await listening();
    expect(startArgs()).toHaveLength(0);
    await act(() => result.current.updateVadConfiguration({ ...DEFAULT_VAD_CONFIG, enabled: true }));
    await waitFor(() => expect(startArgs()).toHaveLength(1));
    expect(startArgs()[0].streaming).toMatchObject({ capture_mode: "vad" });
    expect(result.current.capturing).toBe(true);
  });
});
