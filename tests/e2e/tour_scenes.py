"""The screen tour: one signed-out-then-signed-in application walked through the screens a user
meets, in the order a user meets them. Each state is kept as <scene>.png in the tour's folder
($PELLARO_TOUR_DIR, set by tests/e2e/tour) and checked by pagechecks: a finding fails that
state (a subTest named after it) and the tour goes on to the next one.

The steps build on each other and run in name order."""
import json
import os
import shutil
import subprocess
import time
import unittest

import pagechecks
from apptest import ELEMENT_KEY, AccountTestCase
from fixtures import remap_microphone, unload_module

EMAIL = "tour@example.test"
PASSWORD = "correct horse 42"
NAME = "Tour Guide"
DASHBOARD_TITLE = "Pellaro - Dashboard"
BAR_TITLE = "Pellaro - AI Assistant"
ASK_MODE_KEY = "ctrl+shift+r"

# Known faults the tour finds and leaves to the work that mends them: (rule, a piece of the
# element's description) -> what it is and who takes it. They pass in any state; an entry whose
# finding no longer shows anywhere fails the tour's last step, so it goes with its fault.
EXPECTED = {
    ("color-contrast", "pellaro-selection-cancel"):
        "axe blends the transparent capture overlay with a white page; over the screen it is red on dark red",
}


def answer_step(text, lane="fast", pieces=20, delay_ms=40):
    size = max(1, len(text) // pieces)
    parts = [text[i:i + size] for i in range(0, len(text), size)]
    lines = [{"type": "answer_delta", "sessionId": "tour", "lane": lane, "text": p} for p in parts]
    lines.append({"type": "answer_done", "sessionId": "tour"})
    return {"chunks": [json.dumps(line) + "\n" for line in lines], "delayMs": delay_ms}


RESUME_STATE = "const s = document.querySelector('[data-testid=resume-state]'); return s && s.textContent"

ANSWER = ("Here is how the two plans compare.\n\n| plan | price |\n|---|---|\n| basic | $5 |\n| pro | $10 |\n\n"
          "```python\ndef total(prices):\n    return sum(prices)\n```\n\nPick **pro** when you need more.")


class ScreenTour(AccountTestCase):
    email, password, user_name = EMAIL, PASSWORD, NAME
    shots = None
    expected_seen = set()
    microphone = None

    @classmethod
    def prepare_env(cls):
        cls.shots = os.environ.get("PELLARO_TOUR_DIR")
        if not cls.shots:
            raise unittest.SkipTest("PELLARO_TOUR_DIR is not set (run through tests/e2e/tour)")
        os.makedirs(cls.shots, exist_ok=True)
        for tool in ("xdotool", "pactl"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        # Ask Mode records from a microphone: the private PulseAudio's null sink, remapped
        cls.microphone = remap_microphone("tour_mic")
        super().prepare_env()
        # the on-device references index with the grepai built next to the application
        cls.env["PATH"] = os.path.join(os.path.dirname(cls.app), "bin") + os.pathsep + cls.env.get("PATH", "")

    @classmethod
    def release_env(cls):
        super().release_env()
        unload_module(cls.microphone)
        cls.microphone = None

    # the tour's machinery
    def js(self, script, *args):
        return self.session.execute(script, *args)

    def scene(self, name, idle=False, screen=False):
        """Keeps the current window's view as <name>.png (and the whole screen as
        <name>-screen.png when `screen`), then checks it."""
        time.sleep(0.4)  # transitions end (Radix content fades in over 150-200 ms)
        # two frames drawn: the page is responsive before the picture is asked of it (the
        # driver ends a session whose page does not answer a screenshot in time)
        self.session.execute_async("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")
        with open(os.path.join(self.shots, f"{name}.png"), "wb") as f:
            f.write(self.session.screenshot_png())
        if screen and shutil.which("import"):
            subprocess.run(["import", "-window", "root", os.path.join(self.shots, f"{name}-screen.png")],
                           check=False, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = pagechecks.run(self.session, idle=idle)
        unexpected = []
        for rule, element, detail in found:
            known = [key for key in EXPECTED if key[0] == rule and key[1] in element]
            ScreenTour.expected_seen.update(known)
            if not known:
                unexpected.append(f"{name}: {element}: {rule}: {detail}")
        with self.subTest(state=name):
            if unexpected:
                self.fail("\n" + "\n".join(unexpected))

    def hide_dashboard(self):
        subprocess.run(["xdotool", "search", "--name", DASHBOARD_TITLE, "windowminimize"], check=False,
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def show_dashboard(self):
        """Brings the dashboard back (a minimised window draws nothing, so WebDriver cannot
        picture it) and makes it the current window."""
        self.switch_to_label("main")
        self.session.invoke("open_dashboard")
        self.switch_to_label("dashboard")
        self.wait_for_css(".pellaro-dashboard")

    def go(self, path):
        """Client-side navigation, as a sidebar link does."""
        self.js("history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));", path)
        self.wait_for_path(path)

    def find_text(self, selector, text):
        """The element matching `selector` whose text contains `text` (waits for it)."""
        return self.session.wait_for(lambda: self.js(
            "return [...document.querySelectorAll(arguments[0])].find(e => e.textContent.includes(arguments[1]))"
            " || null", selector, text), what=f"{selector} with {text!r}")

    def click_text(self, selector, text):
        """Clicks, as the pointer does, the element matching `selector` whose text contains `text`."""
        element = self.find_text(selector, text)
        self.session._call("POST", f"/element/{element[ELEMENT_KEY]}/click", {})

    def press_text(self, selector, text):
        """Pointer down and up from script: menu and select triggers open on pointerdown."""
        self.find_text(selector, text)
        self.js("const e = [...document.querySelectorAll(arguments[0])].find(e => e.textContent.includes(arguments[1]));"
                "const o = {bubbles: true, button: 0, pointerType: 'mouse'};"
                "e.dispatchEvent(new PointerEvent('pointerdown', o)); e.dispatchEvent(new PointerEvent('pointerup', o));"
                "e.click();", selector, text)

    def bar_height(self):
        return self.session.window_rect()["height"]

    def answer_done(self):
        return self.js("return !document.querySelector('.pellaro-answer[aria-busy=true]') &&"
                       " !!document.querySelector('.pellaro-answer')")

    def ask(self, question):
        self.type_into(".pellaro-question-input", question)
        self.type_into(".pellaro-question-input", "\ue007")  # Enter

    def test_00_the_checks_see_a_fault(self):
        """The checks themselves: a box glyph, a blank label, covered text and a squeezed icon put
        into the page are found (a check that quietly finds nothing would pass every state)."""
        self.switch_to_label("main")
        self.wait_for_css("input[type=password]")
        # U+0378 is unassigned (no font draws it); a label of its background's colour; a text
        # drawn over another; an icon squeezed by its box
        probe = ("<p style='margin:0'>under the top</p><b style='position:absolute;left:0;top:0'>over it</b>"
                 "<span>probe \u0378</span> <button style='background:#f88;color:#f88'>Gone</button>"
                 "<span style='display:inline-flex;width:4px;overflow:hidden'><svg width='14' height='14'"
                 " aria-hidden='true' style='min-width:0'><rect width='14' height='14'/></svg></span>")
        self.js("const d = document.createElement('div'); d.id = 'tour-probe'; d.innerHTML = arguments[0];"
                "d.style.cssText = 'position:fixed;left:10px;top:10px;z-index:9999;background:#222;color:#fff';"
                "document.body.appendChild(d);", probe)
        try:
            found = pagechecks.run(self.session)
        finally:
            self.js("document.getElementById('tour-probe').remove()")
        rules = {rule: element for rule, element, _ in found}
        self.assertIn("U+378", " ".join(d for r, _, d in found if r == "missing-glyph"), found)
        self.assertIn("Gone", " ".join(e for r, e, _ in found if r == "color-contrast"), found)
        self.assertTrue({"text-covered", "text-overlap"} & set(rules), found)
        self.assertIn("squashed-icon", rules, found)

    # signed out
    def test_01_signed_out(self):
        self.switch_to_label("main")
        self.wait_for_path("/auth")
        self.wait_for_css("input[type=password]")
        self.session.wait_for(lambda: self.bar_height() > 200, what="the sign-in page sized to its content")
        self.scene("signed-out-bar")
        self.switch_to_label("dashboard")
        self.wait_for_path("/auth")
        self.wait_for_css("input[type=password]")
        self.scene("signed-out-dashboard")

    def test_02_create_account_with_errors(self):
        self.switch_to_label("main")
        self.click_text("[role=tab]", "Create Account")
        self.wait_for_css("#pellaro-confirm-password[placeholder]")
        self.type_into("input[type=email]", "not-an-address")
        self.type_into("#pellaro-confirm-password", "other")
        self.click("button[type=submit]")
        self.session.wait_for(lambda: self.js("return document.querySelectorAll('.pellaro-field-error, [role=alert]')"
                                              ".length > 0"), what="the form's errors")
        self.scene("create-account-errors")
        self.click_text("[role=tab]", "Sign In")

    # signed in
    def test_03_signed_in_bar(self):
        self.sign_in(".pellaro-overlay-bar")
        self.session.wait_for(lambda: self.bar_height() < 100, what="the collapsed bar")
        self.hide_dashboard()
        self.scene("bar-signed-in", idle=True)

    def test_04_dashboard_at_rest(self):
        self.show_dashboard()
        self.go("/conversations")
        self.scene("dashboard-conversations-empty", idle=True)
        for path in ("/overlay", "/settings/account", "/settings/general", "/settings/interaction"):
            self.go(path)
            self.scene("dashboard" + path.replace("/", "-").replace("-settings", ""))

    def test_05_interaction_sections_open(self):
        self.show_dashboard()
        self.go("/settings/interaction")
        self.js("document.querySelectorAll('.pellaro-collapsible-trigger[aria-expanded=false],"
                " [data-state=closed] > button[aria-expanded=false]').forEach(b => b.click())")
        # one picture per section, scrolled to its top (the checks judge what is in view)
        sections = self.js("return [...document.querySelectorAll('.pellaro-settings-section h2, .pellaro-card h2')]"
                           ".map(h => h.textContent.trim())")
        self.assertTrue(sections, "no sections on the interaction page")
        for i, title in enumerate(sections):
            self.js("[...document.querySelectorAll('.pellaro-settings-section h2, .pellaro-card h2')][arguments[0]]"
                    ".scrollIntoView({block: 'start'})", i)
            slug = "".join(c if c.isalnum() else "-" for c in title.lower()).strip("-")
            self.scene(f"dashboard-interaction-{i + 1}-{slug}")
        self.click_text(".pellaro-shortcut-row button", "Change")
        self.wait_for_css(".pellaro-shortcut-recording")
        self.js("document.querySelector('.pellaro-shortcut-recording').scrollIntoView({block: 'center'})")
        self.scene("dashboard-interaction-shortcut-recording")
        self.click_text(".pellaro-shortcut-recorder button", "Cancel")

    def test_06_reference_library(self):
        self.show_dashboard()
        self.js("localStorage.setItem('context_pipeline_mode', 'cloud-experimental')")
        self.go("/context")
        self.js("location.reload()")
        self.wait_for_css("[data-testid=resume-drop-zone]", timeout=30)
        self.scene("dashboard-context-cloud")
        self.resume_states()
        self.js("localStorage.setItem('context_pipeline_mode', 'local')")
        self.js("location.reload()")
        self.wait_for_css("button[aria-label='New reference']", timeout=30)
        self.scene("dashboard-context-on-device")
        self.click("button[aria-label='New reference']")
        self.wait_for_css("input[placeholder='Document title']")
        self.scene("dashboard-reference-form")
        self.type_into("input[placeholder='Document title']", "Interview prep")
        self.type_into("textarea[placeholder='Paste or type your reference content here...']",
                       "The zebracorn project shipped in March.")
        self.click("button[type=submit].pellaro-primary-button")
        self.wait_for_css("[data-testid=reference-card]")
        self.click("[data-testid=reference-card] button[aria-label^=Edit]")
        self.wait_for_css("[role=dialog] .pellaro-danger-button")
        self.scene("dashboard-reference-edit")
        self.type_into("[role=dialog] input", "\ue00c")  # Escape
        self.session.wait_for(lambda: not self.js("return !!document.querySelector('[role=dialog]')"),
                              what="the edit dialog closed")
        self.click("[data-testid=reference-card] button[aria-label^=Delete]")
        self.wait_for_css(".pellaro-danger-button")
        self.scene("dashboard-reference-delete")
        self.click_text("button", "Cancel")
        self.click(".pellaro-troubleshoot .pellaro-disclosure")
        self.wait_for_css("[data-testid=reference-health]")
        self.js("document.querySelector('[data-testid=reference-health]').scrollIntoView({block: 'center'})")
        self.scene("dashboard-reference-troubleshoot")

    def resume_state(self):
        return (self.js(RESUME_STATE) or "").strip()

    def revisit_context(self):
        """The résumé panel loads the profile on entry only (it does not poll): leave the page
        and come back. The fake backend moves the profile one stage on per load."""
        self.go("/overlay")
        self.session.wait_for(lambda: not self.js(
            "return !!document.querySelector('section[aria-label=\"Resume Profile\"]')"), what="the context page gone")
        self.go("/context")
        self.wait_for_css("[data-testid=resume-state]", timeout=30)
        return self.resume_state()

    def resume_scene(self, name):
        """The résumé panel in view (the checks judge what is in view)."""
        self.js("document.querySelector('section[aria-label=\"Resume Profile\"]').scrollIntoView({block: 'center'})")
        self.scene(name)

    def resume_states(self):
        """A résumé chosen in the file picker: processing, then active with its compact profile
        shown, then a reprocess that fails."""
        path = os.path.join(self.root, "Tour Guide CV.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write("# Tour Guide\n\nLeads people through every screen.")
        self.session._call("POST", f"/element/{self.element('[data-testid=resume-file-input]')}/value",
                           {"text": path})
        self.click_text("button", "Upload & Process")
        self.session.wait_for(lambda: self.resume_state().startswith("Processing resume…"),
                              what="the processing view")
        self.resume_scene("dashboard-resume-pending")
        self.session.wait_for(lambda: self.revisit_context().startswith("Resume active"), timeout=60,
                              what="the active résumé")
        self.click_text("button", "Compact profile preview")
        self.find_text("section[aria-label='Resume Profile'] .pellaro-markdown", "Leads people")
        self.resume_scene("dashboard-resume-active")
        self.backend.script("resume-processing", [{"stages": ["pending", "failed"], "error": "Could not read the file"}])
        self.click_text("button", "Reprocess with AI")
        self.session.wait_for(lambda: self.resume_state().startswith("Processing resume…"),
                              what="the processing view")
        self.session.wait_for(lambda: self.revisit_context() == "Processing failed", timeout=60,
                              what="the failed view")
        self.find_text("section[aria-label='Resume Profile']", "Could not read the file")
        self.resume_scene("dashboard-resume-failed")

    def test_07_typed_question(self):
        self.switch_to_label("main")
        self.hide_dashboard()
        # one scripted step per question: whether a deep lane follows depends on the question
        self.script("chat-stream", answer_step(ANSWER, delay_ms=150))
        self.ask("Compare the two plans")
        self.session.wait_for(lambda: len(self.js("const a = document.querySelector('.pellaro-answer');"
                                                  " return a ? a.textContent : ''")) > 40 and not self.answer_done(),
                              what="the answer streaming")
        self.scene("bar-answer-streaming")
        self.session.wait_for(self.answer_done, timeout=40, what="the answer done")
        self.scene("bar-answered")
        self.script("chat-stream", answer_step("The pro plan pays off after two months."))
        self.ask("And after a year?")
        self.session.wait_for(lambda: "two months" in self.js("return document.body.textContent") and self.answer_done(),
                              timeout=40, what="the follow-up answered")
        self.scene("bar-follow-up")
        self.click("button[aria-label='" + "View Current Conversation" + "']")
        self.session.wait_for(lambda: self.js("return !!document.querySelector('.pellaro-thread')"),
                              what="the thread popup")
        self.scene("bar-thread-popup")
        self.type_into(".pellaro-question-input", "\ue00c")

    def test_08_answer_error(self):
        self.switch_to_label("main")
        self.backend.script_answer(streamError={"code": "timeout", "message": "Model timed out"})
        self.ask("Will this fail?")
        self.session.wait_for(lambda: self.js("return !!document.querySelector('.pellaro-answer [role=alert],"
                                              " .pellaro-error-box, [role=alert]')"), timeout=30, what="the error")
        self.scene("bar-answer-error")
        self.click(".pellaro-drawer-header button[aria-label=Close]")
        self.session.wait_for(lambda: self.bar_height() < 100, what="the collapsed bar")

    def test_09_conversations(self):
        self.show_dashboard()
        self.go("/overlay")
        self.go("/conversations")
        self.wait_for_css(".pellaro-history-item")
        self.wait_for_css(".pellaro-view-messages")
        self.scene("dashboard-conversations-opened")
        # the answer's table: no row of its own for the copy button, and as wide as its frame
        frame = self.js("const w = document.querySelector('.pellaro-view-messages .pellaro-table');"
                        " const t = w && w.querySelector('table'); if (!t) return null;"
                        " const a = w.getBoundingClientRect(), b = t.getBoundingClientRect();"
                        " return {above: b.top - a.top, spare: w.clientWidth - b.width}")
        self.assertIsNotNone(frame, "no table in the opened conversation")
        self.assertLess(frame["above"], 4, frame)
        self.assertLess(frame["spare"], 2, frame)
        self.type_into("input[type=search]", "plans")
        self.scene("dashboard-conversations-search")
        self.js("document.querySelector('input[type=search]').select()")
        self.type_into("input[type=search]", "zzz")
        self.session.wait_for(lambda: not self.js("return !!document.querySelector('.pellaro-history-title')"),
                              what="no match")
        self.scene("dashboard-conversations-no-match")
        self.js("const i = document.querySelector('input[type=search]');"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '');"
                "i.dispatchEvent(new Event('input', {bubbles: true}));")
        self.wait_for_css(".pellaro-history-item.selected")
        self.scene("dashboard-conversations-list", idle=True)
        self.click("button[aria-label='More actions']")
        self.wait_for_css("[role=menu]")
        self.scene("dashboard-conversation-menu")
        self.press_text("[role=menuitem].pellaro-danger", "")
        self.wait_for_css("[role=dialog] .pellaro-danger-button")
        self.scene("dashboard-conversation-delete-confirm")
        self.click_text("[role=dialog] button", "Cancel")

    def set_screenshot_config(self, mode, enabled):
        """Stores the screenshot settings and tells the bar at once, as the dashboard's storage
        event would (that one arrives when it arrives: a shortcut pressed before it used the
        old settings under load)."""
        self.switch_to_label("main")
        value = json.dumps({"mode": mode, "autoPrompt": "Describe what is on the screen", "enabled": enabled})
        self.js("localStorage.setItem('screenshot_config', arguments[0]);"
                "dispatchEvent(new StorageEvent('storage', {key: 'screenshot_config', newValue: arguments[0]}))", value)
        time.sleep(0.3)  # the bar renders with them

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, env=self.env)

    def test_10_attachments_and_capture_overlay(self):
        self.set_screenshot_config("manual", True)
        self.hide_dashboard()
        self.xdotool("key", "ctrl+shift+s")
        self.session.wait_for(lambda: self.js("const b = document.querySelector('.pellaro-files-count');"
                                              " return b && b.textContent === '1'"), what="one attachment")
        self.click(".pellaro-files-button")
        self.wait_for_css(".pellaro-file-name")
        # the window fits the small popup (the drawer's minimum), not the full default height
        self.session.wait_for(lambda: 360 <= self.bar_height() < 420, what="the window fitted to the popup")
        self.scene("bar-attachments-popup")
        self.click(".pellaro-popup-footer .pellaro-danger")  # Remove All

        # the whole screen, sent at once with the auto prompt
        self.set_screenshot_config("auto", True)
        self.script("chat-stream", answer_step("A screenshot answer."))
        self.xdotool("key", "ctrl+shift+s")
        self.session.wait_for(lambda: "A screenshot answer." in self.js("return document.body.textContent")
                              and self.answer_done(), timeout=30, what="the screenshot answer")
        self.scene("bar-after-auto-capture")
        self.click(".pellaro-drawer-header button[aria-label=Close]")

        self.set_screenshot_config("auto", False)
        self.script("chat-stream", answer_step("An area answer."))
        self.xdotool("key", "ctrl+shift+s")
        self.session.wait_for(lambda: "capture-overlay-0" in self.labels_by_handle().values(), what="the overlay")
        self.switch_to_label("capture-overlay-0")
        self.wait_for_css(".pellaro-selection")
        self.wait_for_overlay_pointer()
        self.scene("capture-overlay", screen=True)
        self.xdotool("mousemove", "300", "300")
        self.xdotool("mousedown", "1")
        self.xdotool("mousemove", "500", "420")
        self.xdotool("mousemove", "700", "520")
        self.wait_for_css(".pellaro-selection-box")
        self.scene("capture-overlay-dragging", screen=True)
        self.xdotool("mouseup", "1")
        self.switch_to_label("main")
        self.session.wait_for(lambda: "An area answer." in self.js("return document.body.textContent"),
                              timeout=30, what="the area answer")
        self.scene("bar-after-area-capture")
        self.click(".pellaro-drawer-header button[aria-label=Close]")

    def listen_to_a_question(self):
        """A sentence played into the null sink (the system audio Listen Mode captures): the
        partial transcript shows, then the answer."""
        partials = ["what motivates", "what motivates you", "what motivates you to join our team"]
        self.script("stt-stream", {"partialEvery": 4, "partialTexts": partials,
                                   "finalText": "What motivates you to join our team?"})
        self.script("chat-stream", answer_step("Building tools that people rely on every day keeps me motivated."))
        wav = os.path.join(self.root, "listen.wav")
        subprocess.run(["espeak-ng", "-w", wav, "What motivates you to join our team and build this product?"],
                       check=True)
        time.sleep(1.0)  # the capture's stream is open
        player = subprocess.Popen(["paplay", "--device=ci_sink", wav], env=self.env)
        try:
            self.session.wait_for(lambda: "what motivates" in self.js(
                "return document.querySelector('[data-testid=voice-drawer]').textContent").lower(),
                timeout=30, what="a live partial transcript")
            self.scene("voice-listen-hearing")
        finally:
            player.wait(timeout=30)
        self.session.wait_for(lambda: "keeps me motivated" in self.js(
            "return document.querySelector('[data-testid=voice-drawer]').textContent"), timeout=40, what="the answer")
        self.scene("voice-listen-answered")

    def hold_space(self, recording, name):
        """Holds Space in the focused bar until `recording()` holds, pictures it as `name`, lets go."""
        self.xdotool("search", "--name", BAR_TITLE, "windowactivate", "--sync")
        self.session.wait_for(lambda: self.js("return document.hasFocus()"), timeout=10, what="the bar focused")
        self.xdotool("keydown", "space")
        try:
            self.session.wait_for(recording, timeout=20, what="recording")
            time.sleep(1.0)
            self.scene(name)
        finally:
            self.xdotool("keyup", "space")

    def hold_state(self):
        """The Hold-to-Record button's state note: "hold Space", "Recording...", ..."""
        return self.js("const b = document.querySelectorAll('.pellaro-mode-switcher button')[1];"
                       " const n = b && b.querySelector('.pellaro-muted'); return n ? n.textContent : ''")

    def hold_to_record(self):
        """Listen Mode switched to Hold-to-Record: at rest, then with Space held."""
        self.click_text(".pellaro-mode-switcher button", "Hold-to-Record")
        self.session.wait_for(lambda: self.js(
            "const b = document.querySelectorAll('.pellaro-mode-switcher button')[1];"
            " return !!b && b.dataset.active === 'true' &&"
            " document.querySelector('.pellaro-voice-button').dataset.frame === 'listening'"),
            timeout=20, what="Hold-to-Record listening")
        self.session.wait_for(lambda: self.hold_state() == "(hold Space)", what="Hold-to-Record at rest")
        self.scene("voice-hold-idle")
        self.script("stt-stream", {"finalText": "Tell me about a hard bug you fixed."})
        self.script("chat-stream", answer_step("A race in a cache that only showed under load."))
        # Space on a focused button would press it: the keys go to the page itself
        self.js("document.activeElement && document.activeElement.blur()")
        self.hold_space(lambda: self.hold_state() == "(Recording...)", "voice-hold-recording")
        self.session.wait_for(lambda: self.hold_state() == "(hold Space)", timeout=40, what="the press done")
        # back to Auto Listen, as the drawer was
        self.click_text(".pellaro-mode-switcher button", "Auto Listen")
        self.session.wait_for(lambda: self.js(
            "const b = document.querySelectorAll('.pellaro-mode-switcher button')[0];"
            " return !!b && b.dataset.active === 'true'"), timeout=20, what="Auto Listen again")

    def test_11_voice_drawer(self):
        self.switch_to_label("main")
        self.click(".pellaro-voice-button")
        self.wait_for_css("[data-testid=voice-drawer]")
        self.session.wait_for(lambda: self.js(
            "return document.querySelector('.pellaro-voice-button').dataset.frame === 'listening'"), what="listening")
        self.scene("voice-listen-idle")
        # the settings and help panels sit at the foot of the scrolling area, not halfway down it
        gap = self.js("const b = document.querySelector('[data-testid=voice-drawer] .pellaro-drawer-body');"
                      " const p = b && b.querySelector('.pellaro-voice-panels');"
                      " return p ? b.getBoundingClientRect().bottom - p.getBoundingClientRect().bottom : null")
        self.assertIsNotNone(gap, "no settings and help panels in the drawer")
        self.assertLess(gap, 24)
        if shutil.which("espeak-ng") and shutil.which("paplay"):
            self.listen_to_a_question()
        else:
            print("tour: espeak-ng or paplay missing, so no voice-listen-hearing/answered states")
        self.js("document.querySelectorAll('[data-testid=voice-drawer] .pellaro-collapsible-trigger')"
                ".forEach(b => b.click())")
        self.scene("voice-drawer-settings")
        self.hold_to_record()
        self.click_text("[data-testid=voice-drawer] .pellaro-voice-sources button", "Ask")
        self.session.wait_for(lambda: self.js(
            "const b = document.querySelector('[data-testid=voice-drawer] .pellaro-voice-sources"
            " button[data-active=true]'); return b ? b.textContent : null") == "Ask", timeout=20, what="the Ask source")
        self.scene("voice-ask-ready")
        self.click_text("[data-testid=voice-drawer] .pellaro-voice-actions button", "Close")

    def chip_state(self):
        return self.js("const c = document.querySelector('[data-testid=ask-mode-chip]');"
                       " return c ? c.dataset.state : null")

    def test_12_ask_mode(self):
        self.switch_to_label("main")
        self.hide_dashboard()
        binding = {"action": "audio_recording", "key": ASK_MODE_KEY, "enabled": True}
        self.session.invoke("update_shortcuts", {"config": {"bindings": {"audio_recording": binding}}})
        self.script("stt-stream", {"finalText": "what is a closure in javascript"})
        self.script("chat-stream", answer_step("A closure is a function that keeps the variables of its scope."))
        self.xdotool("key", "--clearmodifiers", ASK_MODE_KEY)
        self.session.wait_for(lambda: self.chip_state() == "ready", timeout=20, what="Ask Mode ready")
        self.scene("ask-mode-ready")
        self.hold_space(lambda: self.chip_state() == "recording", "ask-mode-recording")
        self.session.wait_for(lambda: "keeps the variables" in self.js("return document.body.textContent")
                              and self.answer_done(), timeout=40, what="the spoken question answered")
        self.scene("ask-mode-answered")
        # the field, narrowed by the Ask Mode chip, still shows its whole placeholder
        need, room = self.js(
            "const i = document.querySelector('.pellaro-question-input'); const s = getComputedStyle(i);"
            " const c = document.createElement('canvas').getContext('2d');"
            " c.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;"
            " return [c.measureText(i.placeholder).width,"
            " i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)]")
        self.assertLessEqual(need, room, "the placeholder is cut")
        self.xdotool("key", "--clearmodifiers", ASK_MODE_KEY)
        self.session.wait_for(lambda: self.chip_state() is None, timeout=10, what="Ask Mode off")

    def test_99_known_faults_still_show(self):
        gone = [f"{rule} on {piece}: {why}" for (rule, piece), why in EXPECTED.items()
                if (rule, piece) not in ScreenTour.expected_seen]
        self.assertFalse(gone, "listed in EXPECTED but no longer found; remove the entries:\n" + "\n".join(gone))
