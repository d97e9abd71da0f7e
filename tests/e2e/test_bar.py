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
        # The page records every length the answer is drawn at: polling alone misses most of
        # them when a loaded machine slows each WebDriver round trip.
        self.session.execute(
            "window.__answerLengths = new Set();"
            "new MutationObserver(() => { const a = document.querySelector('.pellaro-answer .pellaro-markdown');"
            " if (a) window.__answerLengths.add(a.textContent.length); })"
            ".observe(document.body, {childList: true, subtree: true, characterData: true});")
        self.type_into(".pellaro-question-input", "\ue007")  # Enter
        # the drawer opens at its minimum and grows with the answer, up to the default height
        self.session.wait_for(lambda: 360 <= self.bar_height() <= 600, what="the drawer open")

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
        # How many steps a busy page draws is timing (the view coalesces chunks that arrive
        # while it renders); streamed means it showed at least two lengths short of the end.
        drawn = set(self.session.execute("return [...window.__answerLengths]")) | seen
        final = max(drawn)
        self.assertGreaterEqual(len({n for n in drawn if 0 < n < final}), 2,
                                f"the answer did not arrive chunk by chunk (drawn at {sorted(drawn)})")
        self.assertGreater(self.bar_height(), 54)
        self.assertTrue(self.session.execute("return document.querySelectorAll('.pellaro-answer td').length === 4"))
        self.assertTrue(self.session.execute("return !!document.querySelector('.pellaro-answer .katex')"))
        self.assertTrue(self.session.execute("return !!document.querySelector('.pellaro-answer .shiki')"))
        self.assertIn("The deep lane adds one more line.", self.answer_text())
        # the window fits the answer: shown whole without scrolling, or the default height at most
        height = self.bar_height()
        self.assertLessEqual(height, 600)
        if height < 600:
            self.assertTrue(self.session.execute(
                "const b = document.querySelector('.pellaro-drawer-body');"
                "return b.scrollHeight <= b.clientHeight + 1"), f"the answer scrolls in a {height} px window")
        save_screen("3-answered", hide_dashboard=True)
        self.save_view("3-answered-view")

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

    def test_2b_one_line_answer_opens_a_small_drawer(self):
        self.script_chat(answer_step("Yes.", "fast", pieces=1), answer_step("", "deep", pieces=1))
        self.switch_to_label("main")
        self.type_into(".pellaro-question-input", "Is it ready?")
        self.type_into(".pellaro-question-input", "\ue007")  # Enter
        self.session.wait_for(lambda: "Yes." in self.answer_text() and self.session.execute(
            "return !document.querySelector('.pellaro-answer[aria-busy=true]')"), what="the one-line answer")
        time.sleep(0.5)
        self.assertEqual(self.bar_height(), 360, "a one-line answer gets the drawer's minimum height")
        self.save_view("2b-one-line-answer")

        # the thread chip opens the thread over the open drawer: one layer, the one asked for
        self.click(".pellaro-chip")
        self.session.wait_for(lambda: self.bar_height() == 600, what="the thread at full height")
        time.sleep(0.3)
        self.assertTrue(self.session.execute(
            "const e = document.elementFromPoint(300, 200);"
            "return !!(e && e.closest('.pellaro-popup.pellaro-window-popup'))"), "the thread is not on top")
        self.save_view("2c-thread-over-drawer")
        self.click(".pellaro-popup-header .pellaro-text-button:last-child")  # Close the thread
        self.click(".pellaro-drawer-header button[aria-label=Close]")
        self.wait_for_height(54)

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
        self.save_view("4-selection-overlay-view")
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
        self.click(".pellaro-drawer-header button[aria-label=Close]")

    def test_6_second_press_during_a_selection_keeps_it(self):
        # the shell replaces the open overlays and says "capture-closed" for the old ones
        self.set_screenshot_config("auto", False)
        self.script_chat(answer_step("Second area answer.", "fast", pieces=3), answer_step("Deep.", "deep", pieces=1))
        before = len(self.chat_requests())
        xdotool("key", "ctrl+shift+s")
        self.session.wait_for(lambda: "capture-overlay-0" in self.labels_by_handle().values(), what="the overlay")
        time.sleep(0.5)
        first = [h for h, label in self.labels_by_handle().items() if label == "capture-overlay-0"]
        xdotool("key", "ctrl+shift+s")
        new = self.session.wait_for(lambda: next((h for h, label in self.labels_by_handle().items()
                                                  if label == "capture-overlay-0" and h not in first), None),
                                    what="the new overlay")
        self.session.switch_to(new)
        self.wait_for_css(".pellaro-selection")
        moves = [0]

        def pointer_seen():
            moves[0] += 1
            xdotool("mousemove", "300", str(300 + moves[0] % 2))
            return self.session.execute(
                "const p = document.querySelector('.pellaro-selection-pointer');"
                " return !!p && p.dataset.visible === 'true'")
        self.session.wait_for(pointer_seen, what="the pointer on the new overlay")
        # from the middle to past the top-left corner: the area stops at the monitor's edge
        xdotool("mousemove", "300", "300")
        xdotool("mousedown", "1")
        xdotool("mousemove", "100", "100")
        xdotool("mousemove", "0", "0")
        time.sleep(0.3)
        xdotool("mouseup", "1")
        request = self.session.wait_for(
            lambda: self.chat_requests()[before] if len(self.chat_requests()) > before else None,
            what="the answer request of the second selection")
        body = request["body"] if isinstance(request["body"], dict) else json.loads(request["body"])
        self.assertTrue(body.get("imageBase64"), "the request carries no image")
        self.switch_to_label("main")
        self.session.wait_for(lambda: "Second area answer." in self.answer_text(), what="the second area answer")


if __name__ == "__main__":
    unittest.main()
