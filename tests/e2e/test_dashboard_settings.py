"""The knowledge panels and settings pages in the real application, signed in against the
fake backend: a résumé uploaded through the file picker goes through its processing stages,
an on-device reference document becomes searchable ("ready"), and a setting changed on the
general page takes effect in the bar."""
import json
import os
import tempfile
import unittest

import x11
from apptest import AppTestCase
from fixtures import FakeBackend, SecretService

EMAIL = "grace@example.test"
PASSWORD = "correct horse 42"
BAR_TITLE = "Pellaro - AI Assistant"

STATE = "const s = document.querySelector('[data-testid=resume-state]'); return s && s.textContent"


class DashboardSettingsTest(AppTestCase):
    """One signed-in app for the class; the tests build on each other and run in name order."""

    @classmethod
    def prepare_env(cls):
        cls.backend = cls.secrets = None
        cls.backend = FakeBackend.start()
        cls.backend.sign_up(EMAIL, PASSWORD, "Grace")
        cls.secrets = SecretService.start(cls.env)
        cls.env.update(cls.secrets.env)
        grepai_dir = os.path.join(os.path.dirname(cls.app), "bin")
        cls.has_grepai = os.access(os.path.join(grepai_dir, "grepai"), os.X_OK)
        cls.env["PATH"] = grepai_dir + os.pathsep + cls.env.get("PATH", "")

    @classmethod
    def release_env(cls):
        if cls.secrets:
            cls.secrets.stop()
        if cls.backend:
            cls.backend.stop()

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
        """Saves the current window when PELLARO_SCREENSHOTS names a folder (for looking at)."""
        folder = os.environ.get("PELLARO_SCREENSHOTS")
        if folder:
            with open(os.path.join(folder, f"{name}.png"), "wb") as f:
                f.write(self.session.screenshot_png())

    def text(self, script):
        return self.session.execute(script)

    def test_1_sign_in(self):
        self.switch_to_label("main")
        self.wait_for_path("/auth")
        self.type_into("input[type=email]", EMAIL)
        self.type_into("input[type=password]", PASSWORD)
        self.click("button[type=submit]")
        self.wait_for_css(".pellaro-overlay-bar")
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

    def test_3_an_on_device_reference_document_becomes_ready(self):
        if not self.has_grepai:
            self.skipTest("grepai is not built next to the application")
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


if __name__ == "__main__":
    unittest.main()
