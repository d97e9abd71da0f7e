"""The shell as the user meets it: the bar's page, the bridge, commands and events."""
import time
import unittest

from apptest import AppTestCase
from webdriver import ScriptRejected


class ShellTest(AppTestCase):
    def setUp(self):
        self.switch_to_label("main")

    def test_main_window_shows_the_app_at_root(self):
        # The document was loaded from "/" (the router may move on within it, e.g. to sign-in).
        loaded = self.session.execute("return performance.getEntriesByType('navigation')[0].name")
        self.assertEqual(loaded, "pellaro://localhost/")
        self.assertTrue(self.session.url().startswith("pellaro://localhost/"))
        self.assertNotIn("index.html", self.session.url())
        self.assertEqual(self.session.execute("return window.__SHELL__.label"), "main")

    def test_app_version(self):
        self.assertEqual(self.session.invoke("get_app_version"), "0.1.10")

    def test_unknown_command_is_rejected_with_its_text(self):
        with self.assertRaises(ScriptRejected) as caught:
            self.session.invoke("no_such_command")
        self.assertEqual(caught.exception.value, "command no_such_command not found")

    def test_navigation_to_another_origin_is_refused(self):
        # The router may still move within the app (to sign-in); what matters is the origin.
        self.session.execute("location.href = 'http://127.0.0.1:9/'")
        time.sleep(0.5)
        self.assertTrue(self.session.url().startswith("pellaro://localhost/"), self.session.url())
        self.assertEqual(self.session.invoke("get_app_version"), "0.1.10")

    def test_the_pages_react_work_runs_on_its_own_messages(self):
        # WebKit carries a MessageChannel's messages through another process (tens of ms while
        # the windows start); React's scheduler posts its tasks with the page's setImmediate
        # instead, a message the window posts to itself. A setting written in the dashboard
        # reaches the bar as a storage event, an update React renders from a scheduled task.
        self.session.execute(
            "window.__posted = []; const post = window.__post = window.postMessage;"
            " window.postMessage = (m, o) => { window.__posted.push(String(m)); return post.call(window, m, o); };")
        before = None
        try:
            self.switch_to_label("dashboard")
            before = self.session.execute("return localStorage.getItem('transparency')")
            self.session.execute("localStorage.setItem('transparency', '35')")
            self.switch_to_label("main")
            self.session.wait_for(lambda: self.session.execute(
                "return document.documentElement.style.getPropertyValue('--opacity')") == "0.65",
                what="the bar restyled")
            posted = self.session.execute("return window.__posted")
            self.assertTrue([m for m in posted if m.startswith("immediate-")], posted)
        finally:
            self.switch_to_label("main")
            self.session.execute("window.postMessage = window.__post; delete window.__post; delete window.__posted;")
            self.switch_to_label("dashboard")
            self.session.execute("const v = arguments[0]; v === null ? localStorage.removeItem('transparency')"
                                 " : localStorage.setItem('transparency', v)", before)

    def test_the_faces_loaded_at_start_are_the_style_sheets_own(self):
        # The start loads the first screen's faces by their descriptors (web/src/app/firstScreenFaces.ts);
        # one that matched no face of the style sheet would load nothing, and the first layout would
        # decode it again.
        faces = self.session.execute_async(
            "const lists = await Promise.all(['400 1em \"Hanken Grotesk\"', '700 1em \"Hanken Grotesk\"']"
            ".map((f) => document.fonts.load(f)));"
            " return lists.map((list) => list.map((face) => `${face.weight} ${face.status}`));")
        self.assertEqual(faces, [["400 loaded"], ["700 loaded"]])

    def test_page_events_reach_every_window_in_order(self):
        labels = self.labels_by_handle()
        if "dashboard" not in labels.values():
            self.skipTest("no dashboard window in this build")
        handles = {label: handle for handle, label in labels.items()}
        count = 200
        for label in ("main", "dashboard"):
            self.session.switch_to(handles[label])
            self.session.execute_async(
                "window.__e2e = []; await window.__SHELL__.listen('e2e-tick', (e) => window.__e2e.push(e.payload));")
        self.session.switch_to(handles["main"])
        self.session.execute_async(
            "for (let i = 0; i < arguments[0]; i++) await window.__SHELL__.invoke('plugin:event|emit',"
            " {event: 'e2e-tick', payload: i});", count)
        for label in ("main", "dashboard"):
            self.session.switch_to(handles[label])
            got = self.session.wait_for(
                lambda: (lambda v: v if len(v) == count else None)(self.session.execute("return window.__e2e")),
                what=f"{count} events in {label}")
            self.assertEqual(got, list(range(count)), label)


if __name__ == "__main__":
    unittest.main()
