"""Listen mode end to end: an espeak-ng sentence played into the private PulseAudio null sink
is captured by the shell, streamed to the fake transcription route, the partials show live in
the voice drawer, the starter appears for an interview question, the final transcript is
answered, and the conversation is saved in pellaro.db.

Set PELLARO_E2E_SHOTS to a folder to keep screenshots of the drawer listening and answering."""
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest

from apptest import AccountTestCase
from fixtures import save_screen

EMAIL = "listen@example.test"
PASSWORD = "correct horse 42"
SENTENCE = "What motivates you to join our team and build this product?"
PARTIALS = ["what motivates", "what motivates you", "what motivates you to join our team"]
FINAL = "What motivates you to join our team?"
STARTER = "The kind of work that tends to be most engaging is work that has a meaningful impact on real problems."
ANSWER = "Building tools that people rely on every day keeps me motivated."




class ListenModeTest(AccountTestCase):
    email, password, user_name = EMAIL, PASSWORD, "Listen Tester"

    @classmethod
    def prepare_env(cls):
        for tool in ("espeak-ng", "paplay", "pactl"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        if subprocess.run(["pactl", "info"], capture_output=True).returncode != 0:
            raise unittest.SkipTest("no PulseAudio server (run inside scripts/test-env.sh's environment)")
        super().prepare_env()

    def text_of(self, selector):
        return self.session.execute(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : ''", selector)

    def db_rows(self):
        path = self.database_path()
        if not os.path.exists(path):
            return []
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute("SELECT conversation_id, role, content FROM messages ORDER BY timestamp").fetchall()

    def play_sentence(self):
        wav = tempfile.NamedTemporaryFile(suffix=".wav", delete=False).name
        subprocess.run(["espeak-ng", "-w", wav, SENTENCE], check=True)
        subprocess.run(["paplay", "--device=ci_sink", wav], check=True)
        os.unlink(wav)

    def test_1_sign_in(self):
        self.sign_in(".pellaro-voice-button")

    def test_2_a_spoken_question_is_transcribed_answered_and_saved(self):
        self.script("stt-stream", {"partialEvery": 4, "partialTexts": PARTIALS, "finalText": FINAL})
        words = [w + " " for w in ANSWER.split(" ")]
        lines = [{"type": "answer_delta", "sessionId": "e2e", "lane": "fast", "text": w} for w in words]
        lines.append({"type": "answer_done", "sessionId": "e2e"})
        self.script("chat-stream", {"chunks": [json.dumps(line) + "\n" for line in lines], "delayMs": 60})
        self.switch_to_label("main")
        self.click(".pellaro-voice-button")
        self.wait_for_css("[data-testid=voice-drawer]")
        self.session.wait_for(lambda: self.session.execute(
            "return document.querySelector('.pellaro-voice-button').dataset.frame === 'listening'"),
            what="listening")
        time.sleep(1.0)  # the capture's stream is open
        self.play_sentence()

        self.session.wait_for(lambda: "what motivates" in self.text_of("[data-testid=voice-drawer]").lower(),
                              timeout=30, what="a live partial transcript")
        save_screen("listen-1-partial", hide_dashboard=True)
        self.session.wait_for(lambda: "keeps me motivated" in self.text_of("[data-testid=voice-drawer]"),
                              timeout=40, what="the answer")
        save_screen("listen-2-answered", hide_dashboard=True)

        rows = self.session.wait_for(lambda: self.db_rows() if len(self.db_rows()) >= 2 else None, timeout=15,
                                     what="the saved conversation")
        self.assertTrue(rows[0][0].startswith("sysaudio_conv_"), rows[0][0])
        self.assertEqual([r[1] for r in rows[:2]], ["user", "assistant"])
        self.assertEqual(rows[0][2], FINAL)
        self.assertIn("keeps me motivated", rows[1][2])

        # the starter went with the question as the fast lane's direction
        chats = [r for r in self.backend.log() if r["path"].endswith("/chat/stream")]
        bodies = [r["body"] if isinstance(r["body"], dict) else json.loads(r["body"]) for r in chats]
        self.assertTrue(any(f"Starter direction: {STARTER}" in (b.get("systemPrompt") or "") for b in bodies))
