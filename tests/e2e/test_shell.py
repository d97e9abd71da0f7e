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
