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

    def test_voice_detection_asks_one_question(self):
        self.sign_in(BAR_SIGNED_IN)
        self.script("stt-stream", {"finalText": FINAL})
        self.session.execute("window.__askInput = window.__PELLARO_AUTOMATION__.mountAskModeVoiceInput('vad')")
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
        self.assertEqual(self.stt_connections(), [])  # silence opens nothing
        self.assertEqual([r for r in self.reports() if r["kind"] == "error"], [])

        subprocess.run(["paplay", "--device=ci_sink", self.speech], check=True)
        submitted = self.session.wait_for(
            lambda: [r["text"] for r in self.reports() if r["kind"] == "submit"], timeout=30,
            what=f"a submitted question (reports {self.reports()!r})")
        self.assertEqual(submitted, [FINAL])

        connections = self.stt_connections()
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
