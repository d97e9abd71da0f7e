"""The real application's windows as the X server and the window manager see them, a setting
crossing from the dashboard to the bar, and the local database file."""
import json
import os
import sqlite3
import stat
import time
import unittest

import x11
from apptest import AppTestCase
from webdriver import ScriptRejected

BAR_TITLE = "Pellaro - AI Assistant"
DASHBOARD_TITLE = "Pellaro - Dashboard"
DB = "sqlite:pellaro.db"


def needs_x11_tools(cls):
    return unittest.skipUnless(x11.available(), "xwininfo, xprop (x11-utils) or libX11 is missing")(cls)


@needs_x11_tools
class BarWindowTest(AppTestCase):
    def test_bar_is_600_wide_centred_54_below_the_top_and_fits_the_sign_in_page(self):
        screen = x11.screen(self.env)
        bar = self.session.wait_for(lambda: (lambda w: w if w and w.mapped else None)(x11.window(BAR_TITLE, self.env)),
                                    what="the bar mapped")
        self.assertEqual(bar.width, 600)
        self.assertEqual(bar.y, 54)
        self.assertEqual(bar.x, (screen.width - 600) // 2)
        # Signed out, the bar's window takes the sign-in page's height (54 px would clip the form).
        self.switch_to_label("main")
        self.wait_for_path("/auth")
        page = self.session.wait_for(lambda: self.session.execute(
            "const f = document.querySelector('.pellaro-fit-window'); return f && Math.ceil(f.scrollHeight)"),
            what="the sign-in page")
        self.assertGreater(page, 54)
        rect = self.session.wait_for(lambda: (lambda r: r if r["height"] == page else None)(self.session.window_rect()),
                                     what=f"the window {page} px high")
        self.assertEqual((rect["x"], rect["y"], rect["width"]), (bar.x, bar.y, 600))


@needs_x11_tools
class DashboardCloseTest(AppTestCase):
    """Closing the dashboard only hides it; open_dashboard brings back the same page."""

    def dashboard(self):
        return x11.window(DASHBOARD_TITLE, self.env)

    def wait_mapped(self, mapped):
        return self.session.wait_for(lambda: (lambda w: w and w.mapped == mapped)(self.dashboard()),
                                     what=f"dashboard mapped={mapped}")

    def test_window_manager_close_hides_and_open_dashboard_restores_the_page(self):
        self.switch_to_label("dashboard")
        self.wait_mapped(True)
        self.session.execute("window.__e2eMark = 'kept'")
        self.type_into("input[type=email]", "typed@example.test")
        document_start = self.session.execute("return performance.timeOrigin")

        x11.request_close(self.dashboard().id)
        self.wait_mapped(False)
        self.assertEqual(self.session.execute("return document.visibilityState"), "hidden")
        self.switch_to_label("main")
        self.assertIn("dashboard", self.session.invoke("plugin:window|get_all_windows"))

        self.session.invoke("open_dashboard")
        self.wait_mapped(True)
        self.switch_to_label("dashboard")
        self.assertEqual(self.session.execute(
            "return [window.__e2eMark, document.querySelector('input[type=email]').value, performance.timeOrigin,"
            " document.visibilityState]"),
            ["kept", "typed@example.test", document_start, "visible"])



@needs_x11_tools
class DashboardClosedByWebDriverTest(AppTestCase):
    """A close asked for by the page's side (WebDriver's "close window") is a close request too.

    WebDriver forgets a window it closed, so the kept page is read through events: the
    dashboard answers a ping from the bar with what it stored before the close."""

    def test_webdriver_close_hides_and_the_page_survives(self):
        self.switch_to_label("dashboard")
        self.session.execute_async(
            "window.__e2eMark = 'kept';"
            "await window.__SHELL__.listen('e2e-ping', () =>"
            "  window.__SHELL__.invoke('plugin:event|emit', {event: 'e2e-pong', payload: window.__e2eMark}));")
        self.session.close_window()
        self.session.wait_for(lambda: not (lambda w: w and w.mapped)(x11.window(DASHBOARD_TITLE, self.env)),
                              what="dashboard unmapped")
        self.assertIsNotNone(x11.window(DASHBOARD_TITLE, self.env), "the close destroyed the dashboard")

        self.switch_to_label("main")
        self.assertIn("dashboard", self.session.invoke("plugin:window|get_all_windows"))
        self.session.invoke("open_dashboard")
        self.session.wait_for(lambda: x11.window(DASHBOARD_TITLE, self.env).mapped, what="dashboard shown")
        pong = self.session.execute_async(
            "return await new Promise((resolve) => {"
            "  window.__SHELL__.listen('e2e-pong', (e) => resolve(e.payload))"
            "    .then(() => window.__SHELL__.invoke('plugin:event|emit', {event: 'e2e-ping', payload: null}));"
            "});", timeout=10)
        self.assertEqual(pong, "kept")


class SettingReachesTheBarTest(AppTestCase):
    """A setting written in the dashboard's local storage takes effect in the bar's page."""

    def test_transparency_set_in_the_dashboard_restyles_the_bar(self):
        self.switch_to_label("main")
        self.session.wait_for(lambda: self.session.execute(
            "return document.documentElement.style.getPropertyValue('--opacity')") == "0.9", what="default opacity")
        self.switch_to_label("dashboard")
        self.session.execute("localStorage.setItem('transparency', '35')")
        self.switch_to_label("main")
        self.session.wait_for(lambda: self.session.execute(
            "return document.documentElement.style.getPropertyValue('--opacity')") == "0.65",
            what="the bar's opacity after the change")
        self.assertEqual(self.session.execute("return localStorage.getItem('transparency')"), "35")

    @unittest.skipUnless(x11.available(), "xwininfo, xprop (x11-utils) or libX11 is missing")
    def test_always_on_top_set_in_the_dashboard_raises_the_bar(self):
        def bar_above():
            return x11.has_state(x11.window(BAR_TITLE, self.env).id, "_NET_WM_STATE_ABOVE", self.env)

        self.switch_to_label("main")
        # the bar's settings are loaded (and it listens for changes) once it has stored them
        self.session.wait_for(lambda: self.session.execute("return localStorage.getItem('customizable') !== null"),
                              what="the bar's settings")
        self.assertFalse(bar_above())
        self.switch_to_label("dashboard")
        customizable = json.loads(self.session.execute("return localStorage.getItem('customizable')") or "{}")
        customizable.setdefault("alwaysOnTop", {})["isEnabled"] = True
        self.session.execute("localStorage.setItem('customizable', arguments[0])", json.dumps(customizable))
        self.session.wait_for(bar_above, what="_NET_WM_STATE_ABOVE on the bar")


class DatabaseTest(AppTestCase):
    def db_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "com.pellaro.app")

    def test_page_writes_and_reads_a_row_in_the_private_database_file(self):
        self.switch_to_label("main")
        self.assertEqual(self.session.invoke("plugin:sql|load", {"db": DB}), DB)
        title = "e2e \u2014 d\u00e9j\u00e0 vu"
        done = self.session.invoke("plugin:sql|execute", {
            "db": DB, "query": "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)",
            "values": ["e2e-conversation", title, 1700000000123]})
        self.assertEqual(done["rowsAffected"], 1)
        rows = self.session.invoke("plugin:sql|select", {
            "db": DB, "query": "SELECT id, title, created_at FROM conversations WHERE id = $1",
            "values": ["e2e-conversation"]})
        self.assertEqual(rows, [{"id": "e2e-conversation", "title": title, "created_at": 1700000000123}])

        # the same row in the file on disk, read without the app
        path = os.path.join(self.db_dir(), "pellaro.db")
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            self.assertEqual(db.execute("SELECT title FROM conversations WHERE id = 'e2e-conversation'").fetchall(),
                             [(title,)])
        self.assertEqual(stat.S_IMODE(os.stat(self.db_dir()).st_mode), 0o700)
        for name in os.listdir(self.db_dir()):
            if name.startswith("pellaro.db"):  # with its -wal / -shm companions, if any
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.db_dir(), name)).st_mode), 0o600, name)

    def test_a_reload_inside_a_transaction_locks_nobody_out(self):
        insert = "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ($1, 't', 1, 1)"
        self.switch_to_label("main")
        self.session.invoke("plugin:sql|load", {"db": DB})
        self.session.invoke("plugin:sql|execute", {"db": DB, "query": "BEGIN IMMEDIATE", "values": []})
        self.session.invoke("plugin:sql|execute", {"db": DB, "query": insert, "values": ["left-open"]})
        self.session.execute("location.reload()")
        self.session.wait_for(lambda: self.session.execute(
            "return document.readyState === 'complete' && typeof window.__SHELL__ === 'object'"
            " && performance.getEntriesByType('navigation')[0].type === 'reload'"), what="the reloaded bar")
        # Both windows write, each well inside the 5 s busy time-out.
        for label, row in (("dashboard", "from-dashboard"), ("main", "from-main")):
            self.switch_to_label(label)
            self.session.invoke("plugin:sql|load", {"db": DB})
            started = time.monotonic()
            done = self.session.invoke("plugin:sql|execute", {"db": DB, "query": insert, "values": [row]})
            self.assertEqual(done["rowsAffected"], 1, label)
            self.assertLess(time.monotonic() - started, 4, label)
        rows = self.session.invoke("plugin:sql|select", {
            "db": DB, "query": "SELECT id FROM conversations WHERE id IN ('left-open', 'from-dashboard', 'from-main')"
            " ORDER BY id", "values": []})
        self.assertEqual([r["id"] for r in rows], ["from-dashboard", "from-main"])

    def test_only_the_configured_database_can_be_loaded(self):
        self.switch_to_label("main")
        with self.assertRaises(ScriptRejected):
            self.session.invoke("plugin:sql|load", {"db": "sqlite:../elsewhere.db"})
        self.assertFalse(os.path.exists(os.path.join(self.env["XDG_CONFIG_HOME"], "elsewhere.db")))

if __name__ == "__main__":
    unittest.main()
