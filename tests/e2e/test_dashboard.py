"""The dashboard end to end: a question asked in the bar shows up on the conversations page
(read from pellaro.db), is found by search, exported into the Downloads folder and handed
back to the bar; an instruction created on the context page becomes the system prompt of
the next answer request.

Set PELLARO_E2E_SHOTS to a folder to keep screenshots of the scenes: conversations,
conversation view, context."""
import json
import os
import sqlite3
import time
import unittest

from apptest import AccountTestCase

EMAIL = "dash@example.test"
PASSWORD = "correct horse 42"
QUESTION = "Q3 plan: costs/benefits!"
ANSWER = "Costs go **down**, benefits go up."
INSTRUCTION = "You are the e2e coach. Answer in one short sentence, always."


def answer_step(text, lane):
    session = "e2e-session"
    lines = [json.dumps({"type": "answer_delta", "sessionId": session, "lane": lane, "text": text}) + "\n",
             json.dumps({"type": "answer_done", "sessionId": session}) + "\n"]
    return {"chunks": lines, "delayMs": 20}




class DashboardTest(AccountTestCase):
    """One app for the class; the tests build on each other and run in name order."""
    email, password, user_name = EMAIL, PASSWORD, "Dash Tester"

    @classmethod
    def prepare_env(cls):
        super().prepare_env()
        cls.downloads = os.path.join(cls.env["HOME"], "Downloads")

    def script_chat(self, *steps):
        self.script("chat-stream", *steps)

    def chat_bodies(self):
        bodies = []
        for r in self.backend.log():
            if r["path"].endswith("/chat/stream"):
                bodies.append(r["body"] if isinstance(r["body"], dict) else json.loads(r["body"]))
        return bodies

    def stored_turns(self):
        path = self.database_path()
        if not os.path.exists(path):
            return 0
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute("SELECT COUNT(*) FROM messages").fetchone()[0]

    def message_count(self, conversation_id):
        path = self.database_path()
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return db.execute("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", (conversation_id,)).fetchone()[0]

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def click_text(self, selector, text):
        """Clicks the element matching `selector` whose text contains `text` (pointer events too,
        which menu primitives listen to)."""
        self.session.wait_for(lambda: self.js(
            "return [...document.querySelectorAll(arguments[0])].some(e => e.textContent.includes(arguments[1]))",
            selector, text), what=f"{selector} with {text!r}")
        self.js("const e = [...document.querySelectorAll(arguments[0])].find(e => e.textContent.includes(arguments[1]));"
                "const o = {bubbles: true, button: 0, pointerType: 'mouse'};"
                "e.dispatchEvent(new PointerEvent('pointerdown', o)); e.dispatchEvent(new PointerEvent('pointerup', o));"
                "e.click();", selector, text)

    def test_1_ask_in_the_bar(self):
        self.sign_in(".pellaro-bar")
        self.script_chat(answer_step(ANSWER, "fast"), answer_step("Deep.", "deep"))
        self.type_into(".pellaro-question-input", QUESTION)
        self.type_into(".pellaro-question-input", "\ue007")  # Enter
        self.session.wait_for(lambda: self.stored_turns() >= 2, timeout=40, what="the turn saved in pellaro.db")

    def test_2_conversations_page_lists_searches_and_exports(self):
        self.switch_to_label("main")
        self.session.invoke("open_dashboard")
        self.switch_to_label("dashboard")
        # the page may have been open since start-up: a visit rereads the store
        self.click_text(".pellaro-nav-item", "Live Overlay")
        self.wait_for_path("/overlay")
        self.click_text(".pellaro-nav-item", "Conversations")
        self.wait_for_path("/conversations")
        self.session.wait_for(lambda: QUESTION in self.js(
            "return [...document.querySelectorAll('.pellaro-history-title')].map(e => e.textContent).join('|')"),
            what="the bar's conversation in the list")
        self.assertEqual(self.js("return document.querySelector('.pellaro-history-group h3').textContent"), "Today")
        self.session.wait_for(lambda: "benefits go up" in self.js(
            "return document.querySelector('.pellaro-view-messages').textContent"), what="the answer in the pane")
        self.assertTrue(self.js("return !!document.querySelector('.pellaro-view-messages strong')"), "Markdown shown")
        self.save_view("dashboard-conversations")

        self.type_into("input[type=search]", "COSTS")
        self.assertEqual(self.js("return document.querySelectorAll('.pellaro-history-title').length"), 1)
        self.type_into("input[type=search]", "zzz")
        self.session.wait_for(lambda: self.js("return document.querySelectorAll('.pellaro-history-title').length") == 0,
                              what="search hides it")
        self.assertIn("No conversation titles contain", self.js(
            "return document.querySelector('.pellaro-history').textContent"))
        time.sleep(1.0)  # the view paints a moment after the page changed
        self.save_view("dashboard-conversations-no-match")
        self.js("const i = document.querySelector('input[type=search]');"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '');"
                "i.dispatchEvent(new Event('input', {bubbles: true}));")

        for expected in ("q3_plan__costs_b.md", "q3_plan__costs_b (1).md"):
            self.click("button[aria-label='More actions']")
            self.click_text("[role=menuitem]", "Export Markdown")
            path = os.path.join(self.downloads, expected)
            self.session.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, what=path)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertIn(f"# {QUESTION}", text)
            self.assertIn(f"## USER: {QUESTION}", text)
            self.assertIn(f"## ASSISTANT: {ANSWER}", text)
            self.session.wait_for(lambda: self.js("return !document.querySelector('[role=menu]')"), what="menu closed")
        self.assertEqual(sorted(os.listdir(self.downloads)), ["q3_plan__costs_b (1).md", "q3_plan__costs_b.md"])
        self.assertIn("Saved in your Downloads folder.", self.js("return document.querySelector('.pellaro-view').textContent"))
        time.sleep(1.0)  # the view paints a moment after the page changed
        self.save_view("dashboard-conversation-exported")

    def test_3_continue_in_the_overlay(self):
        self.switch_to_label("dashboard")
        self.wait_for_css(".pellaro-history-item.selected")
        self.click_text(".pellaro-view-header button", "Inject in Overlay")
        self.session.wait_for(lambda: "Attached" in self.js(
            "return document.querySelector('.pellaro-view-header').textContent"), what="Attached")
        selected = json.loads(self.js("return localStorage.getItem('pellaro-conversation-selected')"))
        self.switch_to_label("main")
        self.script_chat(answer_step("Continued.", "fast"), answer_step("Deep.", "deep"))
        before = len(self.chat_bodies())
        self.type_into(".pellaro-question-input", "And next quarter?")
        self.type_into(".pellaro-question-input", "\ue007")
        self.session.wait_for(lambda: len(self.chat_bodies()) > before, what="the follow-up request")
        body = self.chat_bodies()[before]
        self.assertIn(QUESTION, json.dumps(body.get("history", [])), "the follow-up carries the earlier turn")
        # the follow-up turn joins the stored conversation
        self.session.wait_for(lambda: self.message_count(selected["id"]) == 4, what="4 messages in the conversation")

        # ... and the dashboard, left open on it, shows it without being touched, and exports it
        self.switch_to_label("dashboard")
        self.session.wait_for(lambda: self.js("return document.querySelectorAll('.pellaro-view-messages .pellaro-message').length") == 4,
                              what="the bar's turn in the open conversation")
        self.assertIn("4 msgs", self.js("return document.querySelector('.pellaro-history-item.selected').textContent"))
        time.sleep(1.0)  # the view paints a moment after the page changed
        self.save_view("dashboard-conversation-continued")
        self.click("button[aria-label='More actions']")
        self.click_text("[role=menuitem]", "Export Markdown")
        path = os.path.join(self.downloads, "q3_plan__costs_b (2).md")
        self.session.wait_for(lambda: os.path.exists(path) and "And next quarter?" in open(path, encoding="utf-8").read(),
                              what="the bar's turn in the export")

    def test_4_context_page_instruction_becomes_the_system_prompt(self):
        self.switch_to_label("dashboard")
        self.click_text(".pellaro-nav-item", "Prompt + Knowledge")
        self.wait_for_path("/context")
        self.wait_for_css(".pellaro-context-card")
        self.wait_for_css(".pellaro-checklist")
        self.save_view("dashboard-context")
        self.assertIn("Use cloud retrieval", self.js("return document.querySelector('.pellaro-switch-label').textContent"))
        self.click_text(".pellaro-disclosure", "Troubleshoot references")
        self.wait_for_css("[data-testid=reference-health]")
        self.js("document.querySelector('.pellaro-troubleshoot').scrollIntoView()")
        time.sleep(1.0)  # the view paints a moment after the page changed
        self.save_view("dashboard-context-troubleshoot")
        self.click_text(".pellaro-context-section-header button", "New")
        self.wait_for_css("[role=dialog] input")
        self.type_into("[role=dialog] input", "E2E coach")
        self.type_into("[role=dialog] textarea", INSTRUCTION)
        self.click_text("[role=dialog] button", "Create")
        self.session.wait_for(lambda: self.js("return !document.querySelector('[role=dialog]')"), what="dialog closed")
        self.session.wait_for(lambda: "E2E coach" in self.js(
            "return [...document.querySelectorAll('.pellaro-context-card.selected h3')].map(e => e.textContent).join()"),
            what="the new instruction active")

        self.switch_to_label("main")
        time.sleep(0.5)  # the bar hears the storage change
        self.script_chat(answer_step("Short.", "fast"), answer_step("Deep.", "deep"))
        before, turns = len(self.chat_bodies()), self.stored_turns()
        self.type_into(".pellaro-question-input", "One more?")
        self.type_into(".pellaro-question-input", "\ue007")
        self.session.wait_for(lambda: len(self.chat_bodies()) > before, what="the next answer request")
        self.assertIn(INSTRUCTION, self.chat_bodies()[before].get("systemPrompt", ""))
        # saved before the next test changes the stored conversation: a later save would write over it
        self.session.wait_for(lambda: self.stored_turns() >= turns + 2, what="the answer saved")

    def test_5_conversation_header_stays_on_one_line_with_an_answer_style(self):
        self.switch_to_label("dashboard")
        self.click_text(".pellaro-context-card h3", "Executive Summary")
        self.click_text(".pellaro-nav-item", "Conversations")
        self.wait_for_path("/conversations")
        self.wait_for_css(".pellaro-view-header .pellaro-badge")
        # a long title, as a first question often is, stored as the bar would store it
        long_title = QUESTION + " And a longer follow-up about next quarter's hiring budget and the travel plan"
        with sqlite3.connect(self.database_path()) as db:
            db.execute("UPDATE conversations SET title = ?, updated_at = updated_at + 1000", (long_title,))
        self.js("window.dispatchEvent(new StorageEvent('storage', {key: 'pellaro-conversations-changed', newValue: 'x'}))")
        self.session.wait_for(lambda: "hiring budget" in self.js(
            "return document.querySelector('.pellaro-view-header').textContent"), what="the long title shown")
        # the number of lines each part's text takes: the distinct tops of its text's line boxes
        lines = self.js(
            "const lines = (e) => { const tops = new Set(); const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);"
            " for (let n = walk.nextNode(); n; n = walk.nextNode()) { if (!n.textContent.trim()) continue;"
            " const r = document.createRange(); r.selectNodeContents(n);"
            " for (const x of r.getClientRects()) tops.add(Math.round(x.top)); } return tops.size; };"
            "const h = document.querySelector('.pellaro-view-header');"
            "return Object.fromEntries([...h.querySelectorAll('.pellaro-view-title, .pellaro-badge, button')]"
            ".map(e => [e.textContent.trim() || e.getAttribute('aria-label'), lines(e)]));")
        self.assertTrue(all(n <= 1 for n in lines.values()), lines)  # (an icon button has no text)
        time.sleep(1.0)
        self.save_view("dashboard-conversation-answer-style")

    def test_6_long_history_shows_a_screenful_and_scrolls_to_the_oldest(self):
        self.switch_to_label("dashboard")
        self.click_text(".pellaro-nav-item", "Conversations")
        self.wait_for_path("/conversations")
        older = 1999  # with those of the tests before, 2,000 or a few more
        # stored through the page's own connection, one conversation every 45 minutes back from now
        self.js("window.__seeded = null; const now = Date.now();"
                "window.__SHELL__.invoke('plugin:sql|execute', {db: 'sqlite:pellaro.db', values: [now, now], query:"
                " `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${arguments[0] - 1})"
                "  INSERT INTO conversations (id, title, created_at, updated_at)"
                "  SELECT 'old_' || i, 'Archived call ' || i, ? - (i + 1) * 2700000, ? - (i + 1) * 2700000 FROM n`})"
                ".then(() => window.__SHELL__.invoke('plugin:sql|select', {db: 'sqlite:pellaro.db', values: [],"
                " query: 'SELECT count(*) AS n FROM conversations'}))"
                ".then(r => { window.__seeded = r[0].n; }, e => { window.__seeded = String(e); });", older)
        self.session.wait_for(lambda: self.js("return window.__seeded") is not None, what="the stored history")
        total = self.js("return window.__seeded")
        self.assertIsInstance(total, int, total)
        self.js("window.dispatchEvent(new StorageEvent('storage', {key: 'pellaro-conversations-changed', newValue: 'y'}))")
        listed = "return Number(document.querySelector('.pellaro-history-rows')?.dataset.entries ?? 0)"
        self.session.wait_for(lambda: self.js(listed) == total, timeout=30, what=f"{total} conversations listed")
        in_page = self.js("return document.querySelectorAll('.pellaro-history-item').length")
        self.assertLess(in_page, 100, "only the entries near the visible part are in the page")
        self.assertGreater(in_page, 5)
        time.sleep(0.5)
        self.save_view("dashboard-conversations-long")

        titles = "return [...document.querySelectorAll('.pellaro-history-title')].map(e => e.textContent)"
        scroll = ("const s = document.querySelector('.pellaro-history-scroll');"
                  "s.scrollTop = arguments[0] === 'end' ? s.scrollHeight : s.scrollHeight * arguments[0];")
        self.js(scroll, 0.5)
        def numbers():
            return [int(t.rsplit(" ", 1)[1]) for t in self.js(titles) if t.startswith("Archived call ")]
        self.session.wait_for(lambda: any(500 < n < 1500 for n in numbers()), what="the middle of the list")
        time.sleep(0.5)
        self.save_view("dashboard-conversations-long-middle")
        # the rows measured on the way change the list's height: scroll to its end until it stays there
        def at_end():
            self.js(scroll, "end")
            return f"Archived call {older - 1}" in self.js(titles)
        self.session.wait_for(at_end, what="the oldest conversation at the end of the list")
        self.assertEqual(self.js(titles)[-1], f"Archived call {older - 1}")
        self.assertLess(self.js("return document.querySelectorAll('.pellaro-history-item').length"), 100)
        time.sleep(0.5)
        self.save_view("dashboard-conversations-long-end")


if __name__ == "__main__":
    unittest.main()
