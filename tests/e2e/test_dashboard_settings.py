"""The knowledge panels and settings pages in the real application, signed in against the
fake backend: a résumé uploaded through the file picker goes through its processing stages,
an on-device reference document becomes searchable ("ready"), and a setting changed on the
general page takes effect in the bar."""
import json
import os
import tempfile
import time
import unittest

import x11
from apptest import AccountTestCase

EMAIL = "grace@example.test"
PASSWORD = "correct horse 42"
BAR_TITLE = "Pellaro - AI Assistant"

STATE = "const s = document.querySelector('[data-testid=resume-state]'); return s && s.textContent"
# the text of an element inside the résumé panel (the whole panel when no selector is given)
IN_RESUME = ("const panel = document.querySelector('section[aria-label=\"Resume Profile\"]');"
             " const e = panel && (arguments[0] ? panel.querySelector(arguments[0]) : panel);"
             " return e ? e.textContent : ''")


class DashboardSettingsTest(AccountTestCase):
    """One signed-in app for the class; the tests build on each other and run in name order."""
    email, password, user_name = EMAIL, PASSWORD, "Grace"

    @classmethod
    def prepare_env(cls):
        super().prepare_env()
        grepai_dir = os.path.join(os.path.dirname(cls.app), "bin")
        cls.has_grepai = os.access(os.path.join(grepai_dir, "grepai"), os.X_OK)
        cls.env["PATH"] = grepai_dir + os.pathsep + cls.env.get("PATH", "")
        # stands in for xdg-open on a desktop without a mail program: it gives up at once
        opener = os.path.join(cls.root, "no-handler-opener")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(opener, 0o700)
        cls.env["PELLARO_OPENER_PROGRAM"] = opener

    def go(self, path):
        """Client-side navigation in the current window, as a sidebar link does."""
        self.session.execute("history.pushState({}, '', arguments[0]);"
                             " dispatchEvent(new PopStateEvent('popstate'));", path)
        self.wait_for_path(path)

    def click_button(self, label):
        self.session.wait_for(lambda: self.session.execute(
            "const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]);"
            " if (b) b.click(); return !!b;", label), what=f"button {label}")

    def shot(self, name):
        self.save_view(f"dashboard-{name}")

    def text(self, script):
        return self.session.execute(script)

    def test_1_sign_in(self):
        self.sign_in(".pellaro-overlay-bar")
        self.switch_to_label("dashboard")
        self.wait_for_css(".pellaro-dashboard")

    def test_2_a_resume_chosen_in_the_file_picker_is_uploaded_and_processed(self):
        self.switch_to_label("dashboard")
        # the page reads the stored pipeline when it loads
        self.session.execute("localStorage.setItem('context_pipeline_mode', 'cloud-experimental')")
        self.go("/context")
        self.session.execute("location.reload()")
        self.wait_for_css("[data-testid=resume-drop-zone]", timeout=30)
        folder = tempfile.mkdtemp(dir=self.root)
        path = os.path.join(folder, "Grace CV.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write("# Grace\n\nCompiler engineer.")
        # the picker's input takes the path the way a chosen file arrives
        self.session._call("POST", f"/element/{self.element('[data-testid=resume-file-input]')}/value",
                           {"text": path})
        self.click_button("Upload & Process")
        self.session.wait_for(lambda: (self.text(STATE) or "").startswith("Processing resume…"),
                              what="the processing view")
        self.assertIn("Grace CV.md", self.text(STATE))
        uploads = [r for r in self.backend.log() if r["path"] == "/context/resume" and r["method"] == "POST"]
        self.assertEqual(len(uploads), 1)
        self.assertIn("multipart/form-data", uploads[0]["headers"].get("content-type", ""))
        self.assertTrue(uploads[0]["headers"].get("authorization", "").startswith("Bearer "))
        self.assertIn("Compiler engineer.", json.dumps(uploads[0].get("body", "")))

        self.shot("context-cloud-resume-snippets")

    def revisit_context(self):
        """The panel loads the profile on entry only (it does not poll): leave the page and come back."""
        self.go("/overlay")
        # the context page must really go away (two quick navigations may render only the last)
        self.session.wait_for(lambda: not self.session.execute(
            "return !!document.querySelector('section[aria-label=\"Resume Profile\"]')"), what="the context page gone")
        self.go("/context")
        self.wait_for_css("[data-testid=resume-state]", timeout=30)
        return (self.text(STATE) or "").strip()

    def test_2b_the_processed_resume_becomes_active_and_its_compact_profile_editable(self):
        self.switch_to_label("dashboard")
        # the fake backend moves the profile one stage on per load: parsed, then compacted
        self.assertTrue(self.revisit_context().startswith("Processing resume…"))
        self.session.wait_for(lambda: self.revisit_context().startswith("Resume active"), timeout=60,
                              what="the active résumé")
        self.assertIn("Grace CV.md", self.text(STATE))
        self.click_button("Compact profile preview")
        self.session.wait_for(lambda: "Compiler engineer." in self.session.execute(IN_RESUME, ".pellaro-markdown"),
                              what="the compact profile")
        self.shot("context-cloud-resume-active")

        self.click_button("Edit compact markdown")
        self.session.execute(
            "const t = document.querySelector('textarea[placeholder=\"Compact resume markdown…\"]');"
            " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[0]);"
            " t.dispatchEvent(new Event('input', {bubbles: true}));", "## Grace\n\nCompilers and **tooling**.")
        self.click_button("Save")
        self.session.wait_for(lambda: not self.text(
            "return !!document.querySelector('textarea[placeholder=\"Compact resume markdown…\"]')"),
            what="the edit field closed")
        patches = [r for r in self.backend.log() if r["path"] == "/context/resume" and r["method"] == "PATCH"]
        self.assertEqual([json.loads(r["body"]) for r in patches],
                         [{"compactMarkdown": "## Grace\n\nCompilers and **tooling**."}])
        self.assertTrue(self.revisit_context().startswith("Resume active"))
        self.click_button("Compact profile preview")
        self.session.wait_for(lambda: "Compilers and tooling." in self.session.execute(IN_RESUME, ".pellaro-markdown"),
                              what="the saved compact profile")

    def test_2c_a_failed_reprocess_offers_retry_which_processes_again(self):
        self.switch_to_label("dashboard")
        self.backend.script("resume-processing", [{"stages": ["pending", "failed"], "error": "Could not read the file"}])
        self.click_button("Reprocess with AI")
        self.session.wait_for(lambda: (self.text(STATE) or "").startswith("Processing resume…"),
                              what="the processing view")
        self.session.wait_for(lambda: self.revisit_context() == "Processing failed", timeout=60,
                              what="the failed view")
        self.assertIn("Could not read the file", self.session.execute(IN_RESUME, None))
        self.shot("context-cloud-resume-failed")
        self.click_button("Retry")
        self.session.wait_for(lambda: self.revisit_context().startswith("Resume active"), timeout=60,
                              what="the résumé active again")

    def test_3_an_on_device_reference_document_becomes_ready(self):
        # our grepai (tools/grepai) is built with the application, so this never skips
        self.assertTrue(self.has_grepai, "grepai is not built next to the application (cmake --build build --target grepai)")
        self.switch_to_label("dashboard")
        self.session.execute("localStorage.setItem('context_pipeline_mode', 'local')")
        self.go("/context")
        self.session.execute("location.reload()")
        self.click("button[aria-label='New reference']")
        self.type_into("input[placeholder='Document title']", "Interview prep")
        self.type_into("textarea[placeholder='Paste or type your reference content here...']",
                       "The zebracorn project shipped in March.")
        self.click("button[type=submit].pellaro-primary-button")
        self.session.wait_for(lambda: self.text(
            "return [...document.querySelectorAll('[data-testid=reference-card] strong')].map(e => e.textContent)")
            == ["Interview prep"], what="the new card")
        self.click(".pellaro-troubleshoot .pellaro-disclosure")

        def health():
            self.click("button[aria-label='Refresh reference health']")
            return self.text("const h = document.querySelector('[data-testid=reference-health]');"
                             " return h && h.textContent") or ""
        self.session.wait_for(lambda: health().startswith("ready"), timeout=60, what="health ready")
        self.shot("context-local-references")

    @unittest.skipUnless(x11.available(), "xwininfo, xprop (x11-utils) or libX11 is missing")
    def test_4_always_on_top_switched_on_the_general_page_raises_the_bar(self):
        def bar_above():
            return x11.has_state(x11.window(BAR_TITLE, self.env).id, "_NET_WM_STATE_ABOVE", self.env)

        self.assertFalse(bar_above())
        self.switch_to_label("dashboard")
        self.go("/settings/general")
        self.click("button[role=switch][aria-label='Keep Overlay Above Other Apps']")
        self.session.wait_for(bar_above, what="_NET_WM_STATE_ABOVE on the bar")
        self.shot("settings-general")
        for path in ("/overlay", "/settings/account", "/settings/interaction"):
            self.go(path)
            self.shot("page" + path.replace("/", "-"))
        self.switch_to_label("main")
        self.session.wait_for(lambda: json.loads(self.text("return localStorage.getItem('customizable')"))
                              ["alwaysOnTop"]["isEnabled"] is True, what="the bar's stored setting")

    def test_5_the_live_overlay_page_and_a_support_link_without_a_mail_program(self):
        self.switch_to_label("dashboard")
        self.go("/overlay")
        self.wait_for_css(".pellaro-tiles")
        # inside the dashboard, Open Dashboard would open the window it is in
        self.assertFalse(self.text(
            "return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Open Dashboard')"))
        self.click_button("Support")
        alert = self.session.wait_for(lambda: self.text(
            "const a = document.querySelector('.pellaro-sidebar [role=alert]'); return a && a.textContent"),
            what="the sidebar's message")
        self.assertIn("No mail program is set up to open the support link. Write to ", alert)
        time.sleep(0.8)  # a busy machine paints late
        self.shot("support-without-mail-program")


if __name__ == "__main__":
    unittest.main()
