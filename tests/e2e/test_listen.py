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

    def play_sentence(self, sentence=SENTENCE):
        wav = tempfile.NamedTemporaryFile(suffix=".wav", delete=False).name
        subprocess.run(["espeak-ng", "-w", wav, sentence], check=True)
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

    def answer_script(self, text):
        lines = [{"type": "answer_delta", "sessionId": "e2e", "lane": "fast", "text": w + " "} for w in text.split(" ")]
        lines.append({"type": "answer_done", "sessionId": "e2e"})
        return {"chunks": [json.dumps(line) + "\n" for line in lines], "delayMs": 60}

    def listening(self):
        return self.session.execute(
            "const b = document.querySelector('.pellaro-voice-button'); return !!b && b.dataset.frame === 'listening'")

    def click_drawer_button(self, text):
        self.session.execute(
            "for (const b of document.querySelectorAll('[data-testid=voice-drawer] button'))"
            "  if (b.textContent.trim() === arguments[0]) { b.click(); return; }", text)

    def pellaro_source_outputs(self):
        listing = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True, text=True).stdout
        return [block for block in listing.split("\n\n") if "pellaro" in block.lower()]

    def test_3_two_questions_back_to_back_are_both_answered_and_saved(self):
        first, second = "What is your biggest weakness?", "And what is your greatest strength?"
        self.script("stt-stream", {"finalText": first}, {"finalText": second})
        # each question asks twice (the fast and the deep lane); the second waits for the first
        weakness, strength = (self.answer_script("Impatience, which I now use as drive."),
                              self.answer_script("Persistence through hard problems."))
        self.script("chat-stream", weakness, weakness, strength, strength)
        self.switch_to_label("main")
        if not self.listening():
            self.click(".pellaro-voice-button")
        self.session.wait_for(self.listening, what="listening")
        before = len(self.db_rows())
        self.play_sentence("What is your biggest weakness?")
        time.sleep(1.3)  # just long enough for the first segment to close
        self.play_sentence("And what is your greatest strength?")
        rows = self.session.wait_for(lambda: self.db_rows() if len(self.db_rows()) >= before + 4 else None,
                                     timeout=60, what="both turns saved")
        contents = [r[2] for r in rows[before:]]
        self.assertEqual(contents[0], first)
        self.assertIn("Impatience", contents[1])
        self.assertEqual(contents[2], second)
        self.assertIn("Persistence", contents[3])
        self.save_view("listen-3-two-questions")

    def test_4_a_stop_during_the_start_leaves_no_capture_running(self):
        # the transcription connect is slow, so the start is still under way when Close comes
        self.script("stt-stream", {"handshakeDelayMs": 1500})
        self.switch_to_label("main")
        if self.listening():
            self.click_drawer_button("Close")
            self.session.wait_for(lambda: not self.listening(), what="listening off")
        for pause in (0.0, 0.05, 0.3):
            self.click(".pellaro-voice-button")
            time.sleep(pause)
            self.click_drawer_button("Close")
            self.session.wait_for(lambda: self.session.execute(
                "return !document.querySelector('[data-testid=voice-drawer]')"), what="drawer closed")
            time.sleep(1.0)  # any start still answering has answered
            self.assertFalse(self.session.invoke("get_capture_status"), f"shell capture after a stop at {pause}s")
            self.assertEqual(self.pellaro_source_outputs(), [], f"PulseAudio recording after a stop at {pause}s")
            self.assertFalse(self.listening())
