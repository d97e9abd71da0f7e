"""The overlay bar on the real X server: its window hints, height and moves, every global
shortcut typed with xdotool, and how the application ends (exit_app, closing the bar)
with a slow child process still running."""
import os
import shutil
import subprocess
import time
import unittest

import x11
from apptest import AppTestCase

BAR_TITLE = "Pellaro - AI Assistant"
DASHBOARD_TITLE = "Pellaro - Dashboard"


def needs_x11_tools(cls):
    ok = x11.available() and shutil.which("xdotool")
    return unittest.skipUnless(ok, "xwininfo, xprop (x11-utils), xdotool or libX11 is missing")(cls)


def xprop(wid, prop, env):
    return subprocess.run(["xprop", "-id", hex(wid), prop], capture_output=True, text=True, env=env).stdout


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], check=True, env=env)


def sticky(wid, env):
    """On every desktop: the manager may say so by the desktop number alone."""
    return x11.has_state(wid, "_NET_WM_STATE_STICKY", env) or "4294967295" in xprop(wid, "_NET_WM_DESKTOP", env)


def mapped(title, env):
    w = x11.window(title, env)
    return bool(w and w.mapped)


@needs_x11_tools
class BarWindowHintsTest(AppTestCase):
    def bar(self):
        return self.session.wait_for(lambda: (lambda w: w if w and w.mapped else None)(x11.window(BAR_TITLE, self.env)),
                                     what="the bar mapped")

    def setUp(self):
        self.switch_to_label("main")

    def test_panel_hints(self):
        wid = self.bar().id
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", xprop(wid, "_NET_WM_WINDOW_TYPE", self.env))
        for state in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            self.assertTrue(x11.has_state(wid, state, self.env), state)
        self.assertTrue(sticky(wid, self.env), xprop(wid, "_NET_WM_DESKTOP", self.env))
        # keep-above follows the bar's setting, sent by its page
        for on in (True, False, True):
            self.session.invoke("set_always_on_top", {"enabled": on})
            self.session.wait_for(lambda: x11.has_state(wid, "_NET_WM_STATE_ABOVE", self.env) == on,
                                  what=f"_NET_WM_STATE_ABOVE {on}")

    def test_set_window_height_grows_and_shrinks_the_bar(self):
        start = self.bar()
        for height in (300, 120, start.height):
            self.session.invoke("set_window_height", {"height": height})
            got = self.session.wait_for(
                lambda: (lambda w: w if w.height == height else None)(x11.window(BAR_TITLE, self.env)),
                what=f"bar height {height}")
            self.assertEqual((got.width, got.x, got.y), (600, start.x, start.y))

    def test_move_window_moves_by_the_step(self):
        start = self.bar()
        for direction, step, dx, dy in (("right", 40, 40, 0), ("down", 25, 40, 25), ("left", 40, 0, 25),
                                        ("up", 25, 0, 0)):
            self.session.invoke("move_window", {"direction": direction, "step": step})
            self.session.wait_for(lambda: (lambda w: (w.x, w.y) == (start.x + dx, start.y + dy))(
                x11.window(BAR_TITLE, self.env)), what=f"bar moved {direction}")


@needs_x11_tools
class GlobalShortcutsTest(AppTestCase):
    """Each action through the X server's key grabs, as the user presses it."""
    record_app = True

    # Combinations the test's window manager (openbox) leaves free.
    BINDINGS = {
        "screenshot": "ctrl+shift+s",
        "focus_input": "ctrl+shift+i",
        "system_audio": "ctrl+shift+a",
        "audio_recording": "ctrl+shift+r",
        "toggle_window": "ctrl+shift+w",
        "toggle_dashboard": "ctrl+shift+d",
        "move_window": "ctrl+shift",
        "my_custom_action": "ctrl+shift+c",
    }
    EVENTS = ["trigger-screenshot", "focus-text-input", "toggle-system-audio", "start-audio-recording",
              "handle-app-icon-on-hide", "handle-app-icon-on-show", "custom-shortcut-triggered"]

    def setUp(self):
        self.switch_to_label("main")
        self.session.execute_async(
            "window.__e2eEvents = [];"
            "if (window.__e2eListening) return; window.__e2eListening = true; window.__e2eBlurs = 0;"
            "window.addEventListener('blur', () => window.__e2eBlurs++);"
            "for (const name of arguments[0])"
            "  await window.__SHELL__.listen(name, (e) => window.__e2eEvents.push([name, e.payload]));", self.EVENTS)
        # the page registers its stored shortcuts once its first screen shows; replacing them
        # before that would be undone by its late registration
        self.session.wait_for(lambda: self.session.invoke("get_registered_shortcuts"),
                              what="the page's own shortcuts registered")
        bindings = {name: {"action": name, "key": key, "enabled": True} for name, key in self.BINDINGS.items()}
        self.session.invoke("update_shortcuts", {"config": {"bindings": bindings}})
        self.assertEqual(len(self.session.invoke("get_registered_shortcuts")), len(self.BINDINGS) + 3)
        self.bar = self.session.wait_for(lambda: (lambda w: w if w and w.mapped else None)(
            x11.window(BAR_TITLE, self.env)), what="the bar mapped")

    def press(self, keys):
        xdotool(self.env, "key", "--clearmodifiers", keys)

    def events_after(self, keys, count):
        """Presses `keys` and answers the next `count` events the bar's page heard."""
        self.session.execute("window.__e2eEvents = []")
        self.press(keys)
        return self.session.wait_for(lambda: (lambda e: e if len(e) >= count else None)(
            self.session.execute("return window.__e2eEvents")), what=f"{count} events after {keys}")

    def test_actions_send_their_events(self):
        for action, event in (("screenshot", "trigger-screenshot"), ("focus_input", "focus-text-input"),
                              ("system_audio", "toggle-system-audio"),
                              ("audio_recording", "start-audio-recording")):
            with self.subTest(action):
                self.assertEqual(self.events_after(self.BINDINGS[action], 1)[0][0], event)
        self.assertEqual(self.events_after(self.BINDINGS["my_custom_action"], 1),
                         [["custom-shortcut-triggered", {"action": "my_custom_action"}]])
        self.assertTrue(mapped(BAR_TITLE, self.env), "none of these hides the bar")

    def test_toggle_window_hides_and_shows_the_bar(self):
        self.assertEqual(self.events_after(self.BINDINGS["toggle_window"], 1), [["handle-app-icon-on-hide", {}]])
        self.session.wait_for(lambda: not mapped(BAR_TITLE, self.env), what="the bar hidden")
        got = self.events_after(self.BINDINGS["toggle_window"], 2)
        self.assertEqual([name for name, _ in got], ["handle-app-icon-on-show", "focus-text-input"])
        self.session.wait_for(lambda: mapped(BAR_TITLE, self.env), what="the bar shown")

    def test_hide_then_show_keeps_the_bars_place_and_hints(self):
        """X11 forgets a window's place and its states when it is unmapped; the bar comes back
        where the user left it, above other windows exactly when the setting says so."""
        self.session.invoke("move_window", {"direction": "right", "step": 90})
        self.session.invoke("move_window", {"direction": "down", "step": 70})
        moved = self.session.wait_for(lambda: (lambda w: w if (w.x, w.y) != (self.bar.x, self.bar.y) else None)(
            x11.window(BAR_TITLE, self.env)), what="the bar moved")
        toggle = self.BINDINGS["toggle_window"]
        for above in (True, False, True):
            with self.subTest(above=above):
                self.session.invoke("set_always_on_top", {"enabled": above})
                self.session.wait_for(lambda: x11.has_state(moved.id, "_NET_WM_STATE_ABOVE", self.env) == above,
                                      what=f"_NET_WM_STATE_ABOVE {above} before hiding")
                self.press(toggle)
                self.session.wait_for(lambda: not mapped(BAR_TITLE, self.env), what="the bar hidden")
                self.press(toggle)
                shown = self.session.wait_for(lambda: (lambda w: w if w and w.mapped else None)(
                    x11.window(BAR_TITLE, self.env)), what="the bar shown")
                # The manager applies the states just after the map: wait for them, then hold them.
                wanted = {"_NET_WM_STATE_ABOVE": above, "sticky": True,
                          "_NET_WM_STATE_SKIP_TASKBAR": True, "_NET_WM_STATE_SKIP_PAGER": True}
                states = lambda: {atom: sticky(shown.id, self.env) if atom == "sticky" else
                                  x11.has_state(shown.id, atom, self.env) for atom in wanted}
                try:
                    self.session.wait_for(lambda: states() == wanted, timeout=5, what="the bar's states")
                except TimeoutError:
                    self.fail(f"states {states()} instead of {wanted}: {xprop(shown.id, '_NET_WM_STATE', self.env)}"
                              f"{xprop(shown.id, '_NET_WM_DESKTOP', self.env)}")
                time.sleep(0.3)
                self.assertEqual(states(), wanted, xprop(shown.id, "_NET_WM_STATE", self.env))
                now = x11.window(BAR_TITLE, self.env)
                self.assertEqual((now.x, now.y, now.width), (moved.x, moved.y, moved.width))

    def test_toggle_dashboard_hides_and_shows_it(self):
        self.session.wait_for(lambda: mapped(DASHBOARD_TITLE, self.env), what="the dashboard shown at start")
        self.press(self.BINDINGS["toggle_dashboard"])
        self.session.wait_for(lambda: not mapped(DASHBOARD_TITLE, self.env), what="the dashboard hidden")
        self.press(self.BINDINGS["toggle_dashboard"])
        self.session.wait_for(lambda: mapped(DASHBOARD_TITLE, self.env), what="the dashboard shown again")

    def test_held_move_keys_move_the_bar_in_steps(self):
        start = x11.window(BAR_TITLE, self.env)
        xdotool(self.env, "keydown", "ctrl+shift+Right")
        time.sleep(0.3)
        xdotool(self.env, "keydown", "Down")
        time.sleep(0.3)
        xdotool(self.env, "keyup", "Down", "Right", "shift", "ctrl")
        time.sleep(0.3)  # at most one step after the release
        end = x11.window(BAR_TITLE, self.env)
        dx, dy = end.x - start.x, end.y - start.y
        self.assertGreater(dx, 12)
        self.assertGreater(dy, 12)
        self.assertEqual((dx % 12, dy % 12), (0, 0))
        self.assertGreaterEqual(dx, dy, "right was held longer")
        time.sleep(0.3)
        self.assertEqual((x11.window(BAR_TITLE, self.env).x, x11.window(BAR_TITLE, self.env).y), (end.x, end.y))

    @unittest.skipUnless(shutil.which("xmessage"), "xmessage (x11-utils) is missing")
    def test_a_shortcut_press_is_no_key_window_change(self):
        # Another program has the keyboard; the focus_input shortcut takes it to the bar. The
        # focus arrives while the shortcut's key grab holds the keyboard (NotifyWhileGrabbed),
        # and the request carries the key's time.
        other = subprocess.Popen(["xmessage", "-title", "e2e-other-program", "another program"], env=self.env)
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        wid = self.session.wait_for(lambda: (lambda w: w.id if w and w.mapped else None)(
            x11.window("e2e-other-program", self.env)), what="the other program's window")
        xdotool(self.env, "windowactivate", "--sync", str(wid))
        self.session.wait_for(lambda: not self.session.execute("return document.hasFocus()"),
                              what="the bar without the keyboard")
        before = len(self.app_output())
        self.press(self.BINDINGS["focus_input"])
        self.session.wait_for(lambda: self.session.execute("return document.hasFocus()"), what="the bar focused")
        self.session.wait_for(lambda: "becomes key window" in self.app_output()[before:], what="the key-window line")
        before = len(self.app_output())
        blurs = self.session.execute("return window.__e2eBlurs")
        for _ in range(3):
            self.events_after(self.BINDINGS["screenshot"], 1)
        time.sleep(0.3)
        new = self.app_output()[before:]
        self.assertNotIn("resigned from key window", new)
        self.assertNotIn("becomes key window", new)
        self.assertEqual(self.session.execute("return window.__e2eBlurs"), blurs)
        self.assertTrue(self.session.execute("return document.hasFocus()"))


class SlowChildMixin:
    """A stand-in grepai on PATH that runs for 30 s and writes its pid (as a file holding its
    arguments). The pages run grepai of their own too; those children must end as well."""
    record_app = True
    # Allowed argument lists that no page uses, so the test knows its own children.
    EXECUTE_ARGS = ["search", "e2e-slow-execute", "--limit", "1", "--json"]
    SPAWN_ARGS = ["search", "e2e-slow-spawn", "--limit", "1", "--json"]

    @classmethod
    def prepare_env(cls):
        bin_dir = os.path.join(cls.root, "bin")
        os.makedirs(bin_dir)
        cls.pid_dir = os.path.join(cls.root, "pids")
        os.makedirs(cls.pid_dir)
        script = os.path.join(bin_dir, "grepai")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\necho "$*" > {cls.pid_dir}/.$$ && mv {cls.pid_dir}/.$$ {cls.pid_dir}/$$\n'
                    "exec sleep 30\n")
        os.chmod(script, 0o755)
        cls.env["PATH"] = bin_dir + os.pathsep + cls.env["PATH"]

    def children(self):
        """{pid: argument line} of every stand-in started so far."""
        out = {}
        for name in os.listdir(self.pid_dir):
            if name.isdigit():
                with open(os.path.join(self.pid_dir, name)) as f:
                    out[int(name)] = f.read().strip()
        return out

    def start_slow_children(self):
        self.switch_to_label("main")
        # Programs run only in the references folder, which the reference store creates
        # when a page first asks for it; the signed-out bar never has.
        self.session.invoke("get_references_dir")
        # execute waits for its child; spawn is the watcher. Neither is awaited here.
        self.session.execute("window.__SHELL__.invoke('plugin:shell|execute', {program: 'grepai', args: arguments[0]});"
                             "window.__SHELL__.invoke('plugin:shell|spawn', {program: 'grepai', args: arguments[1]});",
                             self.EXECUTE_ARGS, self.SPAWN_ARGS)
        ours = {" ".join(self.EXECUTE_ARGS), " ".join(self.SPAWN_ARGS)}
        self.session.wait_for(lambda: ours <= set(self.children().values()), what="both children running")
        return list(self.children())

    def assert_ends_promptly_with_0(self, pids, started):
        self.session.wait_for(lambda: self.app_status() is not None, timeout=15, what="the app to end")
        self.assertEqual(self.app_status(), 0, self.app_output()[-2000:])
        self.assertLess(time.monotonic() - started, 15)
        self.assertFalse(mapped(BAR_TITLE, self.env))
        for pid in set(pids) | set(self.children()):
            self.session.wait_for(lambda pid=pid: not running(pid), timeout=10, what=f"child {pid} killed")


def running(pid):
    """False once the process is gone or only a zombie waiting for its new parent to reap it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


@needs_x11_tools
class ExitAppTest(SlowChildMixin, AppTestCase):
    def test_exit_app_ends_at_once_with_0_and_kills_the_children(self):
        pids = self.start_slow_children()
        started = time.monotonic()
        # Later than the script's own answer, which a gone application could not give.
        self.session.execute("setTimeout(() => window.__SHELL__.invoke('exit_app'), 300); return null;")
        self.assert_ends_promptly_with_0(pids, started)


@needs_x11_tools
class CloseBarTest(SlowChildMixin, AppTestCase):
    def test_closing_the_bar_ends_at_once_with_0_and_kills_the_children(self):
        pids = self.start_slow_children()
        started = time.monotonic()
        x11.request_close(x11.window(BAR_TITLE, self.env).id)
        self.assert_ends_promptly_with_0(pids, started)


if __name__ == "__main__":
    unittest.main()
