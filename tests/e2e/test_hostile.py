"""Hostile input from outside, against the real application: a transcription backend naming
the shell's own events, an answer nested 20,000 quotes deep, a stalled answer cancelled by
the user, a question holding a lone UTF-16 surrogate, and a 5 MB answer. Each must leave the bar working,
deliver nothing the peer should not drive, and leave no connection or call hanging."""
import json
import sqlite3
import time

from apptest import AccountTestCase

EMAIL = "hostile@example.test"
PASSWORD = "correct horse 42"
SESSION = "e2e-hostile"
BUSY = ".pellaro-answer[aria-busy=true]"
CANCEL = ".pellaro-drawer-header button[aria-label=Cancel]"
CLOSE = ".pellaro-drawer-header button[aria-label=Close]"
ERROR = ".pellaro-error-box"
# The page keeps this many characters of an answer (MAX_ANSWER_CHARS) and ends it with a notice.
MAX_ANSWER_CHARS = 1_000_000
CUT_NOTICE = "The answer was cut here: it was longer than 1,000,000 characters."

# Names the shell or its commands emit to the pages; a transcription peer must not reach
# their listeners (the first would photograph the screen and attach it).
SHELL_EVENTS = ("trigger-screenshot", "toggle-system-audio", "focus-text-input", "captured-selection")


def ndjson(*events):
    return [json.dumps(e) + "\n" for e in events]


def answer_step(text, lane, delay_ms=20):
    return {"chunks": ndjson({"type": "answer_delta", "sessionId": SESSION, "lane": lane, "text": text},
                             {"type": "answer_done", "sessionId": SESSION}), "delayMs": delay_ms}


def stalled_step(text, lane):
    """One delta, then the connection stays open and silent until the app closes it."""
    return {"chunks": ndjson({"type": "answer_delta", "sessionId": SESSION, "lane": lane, "text": text}),
            "end": "stall"}


def ordinary_markdown(size):
    """About `size` characters of an ordinary answer: headings, paragraphs, lists, tables, some code."""
    parts, length, n = [], 0, 0
    while length < size:
        n += 1
        part = (f"## Step {n}\n\nThe plan for step {n} keeps the **costs** low and the *risk* small; "
                f"see the notes below.\n\n- first point of {n}\n- second point with `code`\n\n"
                f"| item | cost |\n|---|---|\n| alpha {n} | {n * 3} |\n\n")
        if n % 10 == 0:
            part += f"```python\nprint({n})\n```\n\n"
        parts.append(part)
        length += len(part)
    return "".join(parts)[:size]


class HostileInputTest(AccountTestCase):
    """One app for the class; the tests run in name order after the sign-in."""
    email, password, user_name = EMAIL, PASSWORD, "Hostile Tester"

    # helpers
    def answer_text(self):
        return self.session.execute(
            "const a = document.querySelector('.pellaro-answer .pellaro-markdown'); return a ? a.textContent : ''")

    def busy(self):
        return self.session.execute("return !!document.querySelector(arguments[0])", BUSY)

    def page_text(self):
        return self.session.execute("return document.body.innerText")

    def ask(self, question):
        self.switch_to_label("main")
        self.type_into(".pellaro-question-input", question)
        self.type_into(".pellaro-question-input", "\ue007")  # Enter

    def wait_for_answer(self, text, timeout=30):
        self.session.wait_for(lambda: text in self.answer_text() and not self.busy(), timeout=timeout,
                              what=f"the answer {text!r} (shown {self.answer_text()[:200]!r})")

    def open_answers(self):
        return self.backend.request("GET", "/__control/open")[1].get("chat-stream", 0)

    def chat_bodies(self):
        return [json.loads(r["body"]) for r in self.requests_to("chat-stream")]

    def last_saved_answer(self):
        with sqlite3.connect(f"file:{self.database_path()}?mode=ro", uri=True) as db:
            row = db.execute("SELECT content FROM messages WHERE role = 'assistant' "
                             "ORDER BY timestamp DESC LIMIT 1").fetchone()
        return row[0] if row else ""

    def close_drawer(self):
        self.click(CLOSE)
        self.session.wait_for(lambda: not self.session.execute("return !!document.querySelector('.pellaro-answer')"),
                              what="the drawer closed")

    # tests
    def test_0_sign_in(self):
        self.sign_in(".pellaro-bar")

    def test_1_transcription_peer_cannot_emit_shell_events(self):
        # A screenshot shortcut in manual mode attaches the picture: a delivered
        # "trigger-screenshot" would show as one attachment.
        self.switch_to_label("dashboard")
        self.session.execute("localStorage.setItem('screenshot_config', arguments[0])",
                             json.dumps({"mode": "manual", "autoPrompt": "", "enabled": True}))
        self.switch_to_label("main")
        hostile = [{"json": {"type": name, "sessionId": SESSION, "payload": {"x": 1}}} for name in SHELL_EVENTS]
        self.script("stt-stream", {
            "afterStart": hostile + [{"json": {"type": "stt_partial", "sessionId": SESSION, "text": "still here",
                                               "offsetMs": 0}}],
            "onEnd": "silence"})
        self.session.execute("""
            const names = arguments[0];
            const probe = window.__probe = {seen: {}, partials: [], start: null};
            for (const name of names)
              window.__SHELL__.listen(name, () => { probe.seen[name] = (probe.seen[name] || 0) + 1; });
            window.__SHELL__.listen('stt_partial', (e) => probe.partials.push(e.payload && e.payload.text));
            window.__SHELL__.invoke('stt_stream_start', {accessToken: 'token', sessionId: arguments[1],
                                                         captureMode: 'vad'})
              .then(() => { probe.start = 'ok'; }, (e) => { probe.start = 'error: ' + e; });
        """, list(SHELL_EVENTS), SESSION)
        # The backend's own event, sent after the hostile ones on the same socket, arrives:
        # by then every earlier message has been read and handled.
        self.session.wait_for(lambda: self.session.execute("return window.__probe.partials")[:1] == ["still here"],
                              what=f"the backend's stt_partial (probe {self.session.execute('return window.__probe')!r})")
        time.sleep(1.0)  # a delivered screenshot is taken and attached within this
        probe = self.session.execute("return window.__probe")
        self.assertEqual(probe["seen"], {}, "shell events sent by the transcription backend reached the page")
        self.assertFalse(self.session.execute("return !!document.querySelector('.pellaro-files-count')"),
                         "a screenshot was attached")
        self.assertNotIn("capture-overlay-0", self.labels_by_handle().values())
        self.switch_to_label("main")
        self.session.execute("return window.__SHELL__.invoke('stt_stream_cancel').catch(() => null)")
        sent = [e["message"]["type"] for e in self.requests_to("stt-stream")[-1]["events"] if e.get("kind") == "sent"]
        self.assertEqual(sent[:len(SHELL_EVENTS) + 1], ["stream_started", *SHELL_EVENTS], "the fake sent the probe")

    def test_2_deeply_nested_quote_answer_keeps_the_bar(self):
        tail = "the bottom of the quotes"
        self.script("chat-stream", {"text": ">" * 20000 + " " + tail, "chunkChars": 4000, "lane": "fast",
                                    "delayMs": 20},
                    answer_step("", "deep"))
        self.ask("Quote yourself")
        self.wait_for_answer(tail, timeout=60)
        self.assertNotIn("Oops! Something went wrong", self.page_text())
        self.close_drawer()
        # the bar still answers the next question
        self.script("chat-stream", answer_step("Still working.", "fast"), answer_step("", "deep"))
        self.ask("Are you there?")
        self.wait_for_answer("Still working.")
        self.assertNotIn("Oops! Something went wrong", self.page_text())
        self.close_drawer()

    def test_3_cancel_during_a_stalled_answer_closes_the_stream(self):
        before = len(self.requests_to("chat-stream"))
        # the deep lane is asked only after the fast one ends, which a cancel prevents
        self.script("chat-stream", stalled_step("Thinking", "fast"))
        self.ask("Take your time")
        self.session.wait_for(lambda: "Thinking" in self.answer_text(), what="the first words of the stalled answer")
        self.session.wait_for(lambda: self.open_answers() > 0, what="an open answer connection")
        self.assertTrue(self.busy(), "the stalled answer is not shown as streaming")
        self.click(CANCEL)
        self.session.wait_for(lambda: self.open_answers() == 0, timeout=5,
                              what=f"every answer connection closed (open {self.open_answers()})")
        self.session.wait_for(lambda: not self.busy(), timeout=5, what="the bar no longer streaming")
        self.assertEqual(len(self.requests_to("chat-stream")), before + 1)
        if self.session.execute("return !!document.querySelector(arguments[0])", CLOSE):
            self.close_drawer()

    def test_5_five_megabyte_answer_is_cut_and_the_bar_answers_on(self):
        before = len(self.requests_to("chat-stream"))
        # 80 deltas of 64 KiB; after the cut the deep lane is not asked
        self.script("chat-stream", {"text": ordinary_markdown(5_000_000), "chunkChars": 64 * 1024, "lane": "fast",
                                    "delayMs": 20})
        self.ask("Tell me everything")
        # The rest is not wanted: once the page has cut the answer it ends the stream, long
        # before the shell's own bound (4 MiB) would fail the read.
        self.session.wait_for(lambda: len(self.requests_to("chat-stream")) == before + 1 and self.open_answers() == 0,
                              timeout=60, what=f"the answer connection closed (open {self.open_answers()})")
        # The page answers while it draws the megabyte (the drawing yields to other work).
        started = time.monotonic()
        self.session.execute("return 1")
        self.assertLess(time.monotonic() - started, 10, "the page did not answer while drawing the answer")
        answer = "const a = document.querySelector('.pellaro-answer .pellaro-markdown'); const t = a ? a.textContent : '';"
        # (asking the fake too keeps it from exiting idle while the page draws)
        self.session.wait_for(lambda: self.open_answers() == 0 and not self.busy()
                              and self.session.execute(answer + " return t.slice(-200)").endswith(CUT_NOTICE),
                              timeout=240, what="the cut answer with its notice")
        self.save_view("hostile-5mb-answer-cut")
        time.sleep(1.0)  # a late failure of the shell's command would show within this
        self.assertFalse(self.session.execute("return !!document.querySelector(arguments[0])", ERROR),
                         "an error is shown over the cut answer")
        self.assertLess(self.session.execute(answer + " return t.length"), MAX_ANSWER_CHARS + 200)
        self.assertEqual(len(self.requests_to("chat-stream")), before + 1)
        # the cut answer is saved as shown
        self.session.wait_for(lambda: self.last_saved_answer().endswith("*" + CUT_NOTICE + "*"),
                              what=f"the cut answer saved (last saved ends {self.last_saved_answer()[-100:]!r})")
        self.assertLessEqual(len(self.last_saved_answer()), MAX_ANSWER_CHARS + 200)
        self.close_drawer()
        # the bar still answers the next question
        self.script("chat-stream", answer_step("Still here after the long one.", "fast"), answer_step("", "deep"))
        self.ask("And now briefly?")
        self.wait_for_answer("Still here after the long one.", timeout=60)
        self.close_drawer()

    def test_4_lone_surrogate_is_answered(self):
        lone = "\ud800"
        # every bridge call is answered, whatever it is and whichever way
        calls = self.session.execute_async("""
            const lone = String.fromCharCode(0xD800);
            const calls = [['chat_stream_cancel', {requestId: lone}],
                           ['get_capture_status', {extra: 'a' + lone + 'b'}],
                           ['no_such_command' + lone, {}],
                           ['stt_stream_send_frame', {pcmBase64: lone}]];
            const answers = calls.map(() => 'pending');
            calls.forEach(([cmd, args], i) => window.__SHELL__.invoke(cmd, args)
              .then(() => { answers[i] = 'resolved'; }, () => { answers[i] = 'rejected'; }));
            const deadline = Date.now() + 10000;
            while (answers.includes('pending') && Date.now() < deadline)
              await new Promise((resolve) => setTimeout(resolve, 50));
            return answers;
        """)
        self.assertNotIn("pending", calls, f"unanswered bridge calls: {calls}")

        # a typed question holding one goes out and is answered
        before = len(self.requests_to("chat-stream"))
        self.script("chat-stream", answer_step("Surrogate answered.", "fast"), answer_step("", "deep"))
        self.switch_to_label("main")
        self.wait_for_css(".pellaro-question-input")
        self.session.execute("""
            const input = document.querySelector('.pellaro-question-input');
            const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set;
            setter.call(input, 'What is ' + String.fromCharCode(0xD800) + ' here?');
            input.dispatchEvent(new Event('input', {bubbles: true}));
        """)
        self.type_into(".pellaro-question-input", "\ue007")  # Enter
        self.wait_for_answer("Surrogate answered.")
        bodies = self.chat_bodies()[before:]
        self.assertTrue(bodies, "no answer request went out")
        sent = bodies[0].get("userMessage", "")
        self.assertIn("What is", sent)
        self.assertNotIn(lone, sent)
        self.assertNotIn("Oops! Something went wrong", self.page_text())
        self.close_drawer()
