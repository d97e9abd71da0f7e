"""Ask mode by voice in the real application: a sentence spoken by espeak-ng reaches the web
view's microphone through a PulseAudio remap source (WebKit ignores monitor sources); the
page's own voice detection (the shipped model on the ONNX runtime in the real view) opens one
transcription session, streams 96 ms frames through the shell to the fake backend, ends it
after the speech, and submits the final transcript the fake scripted."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from apptest import AccountTestCase
from fixtures import remap_microphone, unload_module

EMAIL = "ask@example.test"
PASSWORD = "correct horse battery"
NAME = "Ask"
BAR_SIGNED_IN = ".pellaro-overlay-bar"
SENTENCE = "What is the difference between a process and a thread?"
FINAL = "what is the difference between a process and a thread"
VAD_FRAME_BYTES = 1536 * 2
VAD_FRAME_MS = 96
REDEMPTION_FRAMES = 8  # quiet frames that end an utterance (web/src/voice/ask/vadDetector.ts)
# Every frame the detector's audio worklet hands over, as [rms, all its samples zero].
DETECTOR_INPUT = """
window.__detectorInput = [];
const Worklet = window.AudioWorkletNode;
window.AudioWorkletNode = class extends Worklet {
  constructor(...args) {
    super(...args);
    this.port.addEventListener("message", (event) => {
      const data = event.data && event.data.data;
      if (!(data instanceof ArrayBuffer)) return;
      const samples = new Float32Array(data);
      let sum = 0;
      for (const x of samples) sum += x * x;
      window.__detectorInput.push([Math.sqrt(sum / samples.length), samples.every((x) => x === 0)]);
    });
  }
};
"""


class AskModeVoiceTest(AccountTestCase):
    email, password, user_name = EMAIL, PASSWORD, NAME
    remap_module = None
    speech = None

    @classmethod
    def prepare_env(cls):
        for tool in ("pactl", "paplay", "espeak-ng"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        cls.remap_module = remap_microphone("ci_mic")
        super().prepare_env()
        cls.speech = tempfile.NamedTemporaryFile(prefix="ask-voice-", suffix=".wav", delete=False).name
        subprocess.run(["espeak-ng", "-s", "150", "-w", cls.speech, SENTENCE], check=True)

    @classmethod
    def release_env(cls):
        super().release_env()
        unload_module(cls.remap_module)
        if cls.speech and os.path.exists(cls.speech):
            os.unlink(cls.speech)

    def stt_connections(self):
        return self.requests_to("stt-stream")

    def reports(self):
        return self.session.execute("return window.__askInput.reports")

    def longest_capture_hole(self):
        """The longest run of all-zero frames inside the sentence as the detector received it."""
        frames = self.session.execute("return window.__detectorInput")
        spoken = [i for i, (rms, _) in enumerate(frames) if rms > 0.01]
        longest = run = 0
        for _, silent in frames[spoken[0]:spoken[-1]] if spoken else []:
            run = run + 1 if silent else 0
            longest = max(longest, run)
        return longest

    def test_voice_detection_asks_one_question(self):
        self.sign_in(BAR_SIGNED_IN)
        self.session.execute(DETECTOR_INPUT)
        try:
            self.ask_one_question()
        except (AssertionError, TimeoutError):
            # On two loaded cores the page's audio capture now and then lost seconds of the sentence
            # (all-zero frames while PulseAudio's source had it whole); eight of them end an
            # utterance, so the rest opened a second session. Such a run says nothing about the
            # detection and is asked again; a split of audio that arrived whole still fails.
            hole = self.longest_capture_hole()
            if hole < REDEMPTION_FRAMES:
                raise
            print(f"the detector's audio lost {hole * VAD_FRAME_MS} ms inside the sentence; asking again")
            self.session.execute("window.__askInput.unmount()")
            self.ask_one_question()

    def ask_one_question(self):
        before = len(self.stt_connections())
        self.script("stt-stream", {"finalText": FINAL})
        self.session.execute("window.__detectorInput.length = 0;"
                             "window.__askInput = window.__PELLARO_AUTOMATION__.mountAskModeVoiceInput('vad')")
        # the detector listens once the checked model, worklet and runtime are loaded; that
        # compiles the runtime's WebAssembly, 13-18 s on a busy machine and over a minute while
        # the machine also compiles C++
        # (an error ends the wait too; the reports are read when it ends, not when it begins)
        try:
            self.session.wait_for(lambda: any(r["kind"] in ("detector-ready", "error") for r in self.reports()),
                                  timeout=180, what="the voice detector")
        except TimeoutError:
            steps = [r["step"] for r in self.reports() if r["kind"] == "detector-step"]
            self.fail(f"the voice detector did not start; last step {steps[-1:]!r}, reports {self.reports()!r}")
        self.assertEqual([r for r in self.reports() if r["kind"] == "error"], [])
        time.sleep(1)
        self.assertEqual(self.stt_connections()[before:], [])  # silence opens nothing
        self.assertEqual([r for r in self.reports() if r["kind"] == "error"], [])

        subprocess.run(["paplay", "--device=ci_sink", self.speech], check=True)
        submitted = self.session.wait_for(
            lambda: [r["text"] for r in self.reports() if r["kind"] == "submit"], timeout=30,
            what=f"a submitted question (reports {self.reports()!r})")
        self.assertEqual(submitted, [FINAL])

        connections = self.stt_connections()[before:]
        self.assertEqual(len(connections), 1, connections)
        received = [e for e in connections[0]["events"] if e.get("kind") == "text"]
        kinds = [e["type"] for e in received]
        self.assertEqual(kinds[0], "start")
        self.assertEqual(received[0]["captureMode"], "vad")
        self.assertEqual(kinds[-1], "end")
        frames = [e for e in received if e["type"] == "frame"]
        self.assertGreaterEqual(len(frames), 5)  # the sentence lasts about three seconds
        self.assertEqual({f["frameBytes"] for f in frames}, {VAD_FRAME_BYTES})
        self.assertEqual(kinds.count("end"), 1)
        self.assertNotIn("cancel", kinds)
        self.assertEqual([r for r in self.reports() if r["kind"] == "error"], [])
        self.session.execute("window.__askInput.unmount()")
