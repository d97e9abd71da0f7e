"""The overlay bar end to end: sign in, ask a typed question and read the streamed answer
(the fake backend scripts /chat/stream), the turn saved in pellaro.db, the screenshot
shortcut in manual and auto mode, and a selection on the capture overlay window.

Set PELLARO_E2E_SHOTS to a folder to keep screenshots of the screen (`import -window root`)
at the scenes a user sees: collapsed, answering, answered, selection overlay."""
import json
import shutil
import sqlite3
import subprocess
import time
import unittest

from apptest import AccountTestCase
from fixtures import save_screen

EMAIL = "bar@example.test"
PASSWORD = "correct horse 42"
QUESTION = "Compare the two plans"
AUTO_PROMPT = "Describe what is on the screen"

# The fast lane: a table, display math and a code block, cut into many small pieces.
FAST_ANSWER = (
    "Here is the comparison.\n\n"
    "| plan | price |\n|---|---|\n| basic | $5 |\n| pro | $10 |\n\n"
    "$$\nE = mc^2\n$$\n\n"
    "```python\ndef total(prices):\n    return sum(prices)\n```\n\n"
    "Pick **pro** when you need more."
)
DEEP_ANSWER = "The deep lane adds one more line."


def ndjson(*events):
    return [json.dumps(e) + "\n" for e in events]


def answer_step(text, lane, pieces=30, delay_ms=40):
    size = max(1, len(text) // pieces)
    parts = [text[i:i + size] for i in range(0, len(text), size)]
    session = "e2e-session"
    lines = ndjson(*[{"type": "answer_delta", "sessionId": session, "lane": lane, "text": p} for p in parts],
                   {"type": "answer_done", "sessionId": session})
    return {"chunks": lines, "delayMs": delay_ms}




def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


class BarTest(AccountTestCase):
    """One app for the class; the tests build on each other and run in name order."""
    email, password, user_name = EMAIL, PASSWORD, "Bar Tester"

    @classmethod
    def prepare_env(cls):
        if not shutil.which("xdotool"):
            raise unittest.SkipTest("xdotool is not installed")
        super().prepare_env()

    # helpers
    def script_chat(self, *steps):
        self.script("chat-stream", *steps)

    def chat_requests(self):
        return [r for r in self.backend.log() if r["path"].endswith("/chat/stream")]

    def bar_height(self):
        self.switch_to_label("main")
        return self.session.window_rect()["height"]

    def wait_for_height(self, height, timeout=10):
        return self.session.wait_for(lambda: self.bar_height() == height, timeout=timeout,
                                     what=f"the bar's window at {height} px (now {self.bar_height()})")

    def answer_text(self):
        return self.session.execute(
            "const a = document.querySelector('.pellaro-answer .pellaro-markdown'); return a ? a.textContent : ''")

    def set_screenshot_config(self, mode, enabled):
        # Written from the dashboard so the bar hears it as a storage change.
        self.switch_to_label("dashboard")
        self.session.execute("localStorage.setItem('screenshot_config', arguments[0])",
                             json.dumps({"mode": mode, "autoPrompt": AUTO_PROMPT, "enabled": enabled}))
        self.switch_to_label("main")
        self.session.wait_for(lambda: True)
        time.sleep(0.3)

    def db_rows(self):
        path = self.database_path()
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute("SELECT conversation_id, role, content FROM messages ORDER BY timestamp").fetchall()

    # tests
    def test_1_sign_in_page_fits_the_window_then_the_bar_collapses(self):
        self.switch_to_label("main")
        self.wait_for_path("/auth")
        self.wait_for_css("input[type=email]")
        self.session.wait_for(lambda: self.bar_height() > 200, what="the sign-in page sized to its content")
        self.type_into("input[type=email]", EMAIL)
        self.type_into("input[type=password]", PASSWORD)
        self.click("button[type=submit]")
        self.wait_for_path("/")
        self.wait_for_css(".pellaro-bar")
        self.wait_for_height(54)

    def test_2_typed_question_streams_and_is_saved(self):
        self.script_chat(answer_step(FAST_ANSWER, "fast", delay_ms=120), answer_step(DEEP_ANSWER, "deep", pieces=4))
        self.switch_to_label("main")
        self.type_into(".pellaro-question-input", QUESTION)
        self.type_into(".pellaro-question-input", "\ue007")  # Enter
        self.wait_for_height(600)

        seen = set()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            text = self.answer_text()
            if text:
                seen.add(len(text))
            if len(seen) == 4:
                save_screen("2-answering", hide_dashboard=True)
                seen.add(-1)
            if self.session.execute("return !document.querySelector('.pellaro-answer[aria-busy=true]') && "
                                    "!!document.querySelector('.pellaro-answer')"):
                break
            time.sleep(0.05)
        self.assertGreater(len(seen), 5, "the answer did not arrive chunk by chunk")
        self.assertGreater(self.bar_height(), 54)
        self.assertTrue(self.session.execute("return document.querySelectorAll('.pellaro-answer td').length === 4"))
        self.assertTrue(self.session.execute("return !!document.querySelector('.pellaro-answer .katex')"))
        self.assertTrue(self.session.execute("return !!document.querySelector('.pellaro-answer .shiki')"))
        self.assertIn("The deep lane adds one more line.", self.answer_text())
        save_screen("3-answered", hide_dashboard=True)

        rows = self.session.wait_for(lambda: self.db_rows() if len(self.db_rows()) == 2 else None,
                                     what="the saved turn")
        self.assertEqual({r[0] for r in rows}, {rows[0][0]}, "both messages in one conversation")
        self.assertEqual([r[1] for r in rows], ["user", "assistant"])
        self.assertEqual(rows[0][2], QUESTION)
        self.assertIn("| basic | $5 |", rows[1][2])
        self.assertIn("The deep lane adds one more line.", rows[1][2])

        self.click(".pellaro-drawer-header button[aria-label=Close]")
        self.wait_for_height(54)
        save_screen("1-collapsed", hide_dashboard=True)

    def test_3_screenshot_shortcut_manual_attaches(self):
        self.set_screenshot_config("manual", True)
        xdotool("key", "ctrl+shift+s")
        self.session.wait_for(lambda: self.session.execute(
            "const b = document.querySelector('.pellaro-files-button .pellaro-files-count'); return b && b.textContent === '1'"),
            what="one attachment")
        self.click(".pellaro-files-button")
        name = self.session.wait_for(lambda: self.session.execute(
            "const n = document.querySelector('.pellaro-file-name'); return n && n.textContent"), what="the file list")
        self.assertRegex(name, r"^screenshot_\d+\.jpg$")
        self.click(".pellaro-popup-footer .pellaro-danger")  # Remove All

    def test_4_screenshot_shortcut_auto_sends_with_the_prompt(self):
        self.set_screenshot_config("auto", True)
        self.script_chat(answer_step("A screenshot answer.", "fast", pieces=3), answer_step("Deep.", "deep", pieces=1))
        before = len(self.chat_requests())
        xdotool("key", "ctrl+shift+s")
        request = self.session.wait_for(
            lambda: self.chat_requests()[before] if len(self.chat_requests()) > before else None,
            what="the answer request")
        body = request["body"] if isinstance(request["body"], dict) else json.loads(request["body"])
        self.assertEqual(body.get("userMessage"), AUTO_PROMPT)
        self.assertTrue(body.get("imageBase64"), "the request carries no image")
        self.session.wait_for(lambda: "A screenshot answer." in self.answer_text(), what="the screenshot answer")
        self.click(".pellaro-drawer-header button[aria-label=Close]")

    def test_5_selection_overlay_sends_the_area(self):
        self.set_screenshot_config("auto", False)
        self.script_chat(answer_step("An area answer.", "fast", pieces=3), answer_step("Deep.", "deep", pieces=1))
        before = len(self.chat_requests())
        xdotool("key", "ctrl+shift+s")
        self.session.wait_for(lambda: "capture-overlay-0" in self.labels_by_handle().values(), what="the overlay")
        self.switch_to_label("capture-overlay-0")
        self.wait_for_css(".pellaro-selection")
        self.wait_for_overlay_pointer()
        xdotool("mousemove", "300", "300")
        xdotool("mousedown", "1")
        xdotool("mousemove", "500", "420")
        xdotool("mousemove", "700", "520")
        self.session.wait_for(
            lambda: self.session.execute("return !!document.querySelector('.pellaro-selection-box')"),
            what="the selection box")
        time.sleep(1.0)
        save_screen("4-selection-overlay", hide_dashboard=True)
        xdotool("mouseup", "1")
        request = self.session.wait_for(
            lambda: self.chat_requests()[before] if len(self.chat_requests()) > before else None,
            what="the answer request")
        body = request["body"] if isinstance(request["body"], dict) else json.loads(request["body"])
        self.assertEqual(body.get("userMessage"), AUTO_PROMPT)
        self.assertTrue(body.get("imageBase64"), "the request carries no image")
        self.switch_to_label("main")
        self.session.wait_for(lambda: "An area answer." in self.answer_text(), what="the area answer")
        self.assertNotIn("capture-overlay-0", self.labels_by_handle().values())


if __name__ == "__main__":
    unittest.main()
