"""An idle application costs nothing: signed in, with the bar and the dashboard shown and
nothing happening, no page runs an infinite animation or asks for frames or frequent timers
(every change repaints a window in software, so a pulsing icon alone took a core). The voice
button's icon still moves while its drawer is open, and stops again when it closes."""
from apptest import AccountTestCase

# Over `ms`, counts the frames and timeouts the page asks for (through the globals, which is
# how the page's code reaches them) and names the running infinite animations.
PROBE = """
const ms = arguments[0];
const counts = {raf: 0, timeout: 0};
const raf = window.requestAnimationFrame, timeout = window.setTimeout;
window.requestAnimationFrame = function (cb) { counts.raf++; return raf.call(window, cb); };
window.setTimeout = function (...a) { counts.timeout++; return timeout.apply(window, a); };
try {
  await new Promise((r) => timeout.call(window, r, ms));
} finally {
  window.requestAnimationFrame = raf;
  window.setTimeout = timeout;
}
return {raf: counts.raf, timeout: counts.timeout, animations: RUNNING};
"""
RUNNING = """document.getAnimations()
  .filter((a) => a.playState === "running" && a.effect && a.effect.getTiming().iterations === Infinity)
  .map((a) => a.animationName || a.id || "animation")"""


class IdleTest(AccountTestCase):
    email, password, user_name = "idle@example.test", "correct horse 42", "Idle Tester"

    def running_animations(self):
        return self.session.execute(f"return {RUNNING}")

    def test_idle_windows_run_nothing_and_the_open_drawer_moves_the_icon(self):
        self.sign_in(".pellaro-overlay-bar")
        for label in ("main", "dashboard"):
            with self.subTest(window=label):
                self.switch_to_label(label)
                r = self.session.execute_async(PROBE.replace("RUNNING", RUNNING), 3000, timeout=20)
                self.assertEqual(r["animations"], [], "running infinite animations while idle")
                self.assertEqual(r["raf"], 0, "animation frames asked for while idle")
                self.assertLessEqual(r["timeout"], 3, "timeouts asked for over 3 s of idle")

        self.switch_to_label("main")
        self.save_view("idle-bar")
        self.click(".pellaro-voice-button")
        self.wait_for_css("[data-testid=voice-drawer]")
        self.session.wait_for(lambda: "pellaro-voice-pulse" in self.running_animations(),
                              what="the voice icon's pulse while the drawer is open")
        self.save_view("idle-drawer-open")
        self.click(".pellaro-voice-button")
        self.session.wait_for(lambda: not self.session.execute(
            "return !!document.querySelector('[data-testid=voice-drawer]')"), what="the drawer to close")
        self.session.wait_for(lambda: self.running_animations() == [], what="no animation once the drawer closed")
