"""Ask Mode push-to-talk on the real bar: the Ask Mode shortcut typed on the X server switches
it on, Space held on the keyboard records the microphone (a PulseAudio remap source playing an
espeak-ng sentence) in 32 ms frames through the shell to the fake backend, the release ends the
session, and the scripted final transcript is answered in the bar like a typed question. With
the microphone refused, the bar shows why.

Screenshots of the scenes go to $PELLARO_E2E_SHOTS when it is set."""
import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest

import x11
from apptest import AccountTestCase
from fixtures import remap_microphone, save_screen, unload_module

EMAIL = "ptt@example.test"
PASSWORD = "correct horse battery"
NAME = "Talker"
BAR_SIGNED_IN = ".pellaro-overlay-bar"
BAR_TITLE = "Pellaro - AI Assistant"
CHIP = "[data-testid=ask-mode-chip]"
ASK_MODE_KEY = "ctrl+shift+r"
SENTENCE = "What is a closure in JavaScript?"
FINAL = "what is a closure in javascript"
PTT_FRAME_BYTES = 512 * 2


def needs_tools(cls):
    tools = ("pactl", "paplay", "espeak-ng", "xdotool")
    missing = [t for t in tools if not shutil.which(t)]
    return unittest.skipIf(missing, f"missing {', '.join(missing)}")(cls)


class BarVoiceCase(AccountTestCase):
    """A signed-in bar with a microphone fed from the private PulseAudio's null sink."""
    email, password, user_name = EMAIL, PASSWORD, NAME
    remap_module = None
    record_app = True  # its output goes into a failure's report
    # The bar's Ask Mode log (console.info), kept for a failure's report.
    KEEP_ASK_LOG = ("window.__askLog = []; const info = console.info.bind(console);"
                    "console.info = (...a) => { window.__askLog.push(JSON.stringify(a)); info(...a); };")

    @classmethod
    def prepare_env(cls):
        cls.remap_module = remap_microphone("ci_ptt_mic")
        super().prepare_env()

    @classmethod
    def release_env(cls):
        super().release_env()
        unload_module(cls.remap_module)

    def setUp(self):
        self.sign_in(BAR_SIGNED_IN)
        # the dashboard opens over the bar after the sign-in: out of the way
        subprocess.run(["xdotool", "search", "--name", "Pellaro - Dashboard", "windowminimize"], check=False,
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        binding = {"action": "audio_recording", "key": ASK_MODE_KEY, "enabled": True}
        self.session.invoke("update_shortcuts", {"config": {"bindings": {"audio_recording": binding}}})
        self.session.execute(self.KEEP_ASK_LOG)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, env=self.env)

    def press_ask_mode_shortcut(self):
        self.xdotool("key", "--clearmodifiers", ASK_MODE_KEY)

    def focus_bar(self):
        """The keyboard goes to the bar, as after the user clicks it (the shortcut does not focus
        a bar that is already shown)."""
        self.xdotool("search", "--name", BAR_TITLE, "windowactivate", "--sync")
        # The page hears of the focus after the window manager: a key typed before that is lost.
        self.session.wait_for(lambda: self.session.execute("return document.hasFocus()"), timeout=10,
                              what="the bar's page focused")

    def chip_state(self):
        return self.session.execute("const c = document.querySelector(arguments[0]);"
                                    "return c ? c.dataset.state : null", CHIP)

    def bar_error(self):
        return self.session.execute("const e = document.querySelector('.pellaro-error-box');"
                                    "return e ? e.textContent : null")

    def ask_report(self):
        """What the bar, the shell and the backend did, for a step that did not come."""
        ask = self.session.execute("return (window.__askLog || []).join('\\n')")
        stt = [[e.get("type") for e in r["events"] if e.get("kind") == "text" and e.get("type") != "frame"]
               + [f"{sum(e.get('type') == 'frame' for e in r['events'])} frames"]
               for r in self.backend.log() if r["route"] == "stt-stream"]
        routes = [r["route"] for r in self.backend.log()]
        focus = self.session.execute("return [document.hasFocus(), document.activeElement?.tagName]")
        return (f"page focus {focus}\nask log:\n{ask}\nstt connections: {stt}\nbackend routes: {routes}\n"
                f"error in the bar: {self.bar_error()}\napp:\n{self.app_output()[-6000:]}")

    @contextlib.contextmanager
    def reporting(self):
        """A wait that times out inside prints what the bar, the shell and the backend did."""
        try:
            yield
        except TimeoutError:
            print(self.ask_report())
            raise

    def shot(self, name):
        save_screen(f"{name}-screen", env=self.env)
        self.save_view(f"{name}-view")


@needs_tools
class AskPushToTalkTest(BarVoiceCase):
    @classmethod
    def prepare_env(cls):
        super().prepare_env()
        cls.speech = tempfile.NamedTemporaryFile(prefix="ask-ptt-", suffix=".wav", delete=False).name
        subprocess.run(["espeak-ng", "-s", "150", "-w", cls.speech, SENTENCE], check=True)

    @classmethod
    def release_env(cls):
        super().release_env()
        if getattr(cls, "speech", None) and os.path.exists(cls.speech):
            os.unlink(cls.speech)

    def stt_connections(self):
        return self.requests_to("stt-stream")

    def chat_requests(self):
        return [r for r in self.backend.log() if r["path"].endswith("/chat/stream")]

    def test_hold_space_asks_the_bar(self):
        with self.reporting():
            self.script("stt-stream", {"finalText": FINAL})
            self.assertIsNone(self.chip_state())
            self.press_ask_mode_shortcut()
            self.session.wait_for(lambda: self.chip_state() == "ready", timeout=20, what="Ask Mode on (hold Space)")
            self.shot("ptt-1-ready")
            self.assertEqual(self.stt_connections(), [])  # nothing streams before Space is held

            self.focus_bar()
            self.xdotool("keydown", "space")
            try:
                self.session.wait_for(lambda: self.chip_state() == "recording", timeout=20, what="recording")
                subprocess.run(["paplay", "--device=ci_sink", self.speech], check=True)
                self.shot("ptt-2-recording")
            finally:
                self.xdotool("keyup", "space")
            # On two loaded cores the page handled the release late, behind a main-thread stall of
            # over 20 s and hundreds of queued autorepeat key-downs: the key-up reached it 4 s after it
            # was sent and the chip changed 5 s after. The bound only catches a release never handled.
            self.session.wait_for(lambda: self.chip_state() != "recording", timeout=60, what="recording ended")

            request = self.session.wait_for(lambda: (self.chat_requests() or [None])[0], timeout=30,
                                            what="the question sent to the answer road")
            self.assertIn(FINAL, request["body"])
            self.session.wait_for(lambda: self.session.execute(
                "return !!document.querySelector('.pellaro-answer')"), timeout=30, what="the answer in the bar")
            self.session.wait_for(lambda: self.session.execute(
                "return document.querySelector('.pellaro-question-input').value === ''"
                " && !document.querySelector('.pellaro-answer')?.getAttribute('aria-busy')?.includes('true')"),
                timeout=30, what="the answer finished")
            self.shot("ptt-3-answered")

            connections = self.stt_connections()
            self.assertEqual(len(connections), 1, connections)
            received = [e for e in connections[0]["events"] if e.get("kind") == "text"]
            kinds = [e["type"] for e in received]
            self.assertEqual((kinds[0], received[0]["captureMode"]), ("start", "ptt"))
            self.assertEqual((kinds[-1], kinds.count("end")), ("end", 1))
            self.assertNotIn("cancel", kinds)
            frames = [e for e in received if e["type"] == "frame"]
            self.assertGreaterEqual(len(frames), 50)  # about three seconds of 32 ms frames
            self.assertEqual({f["frameBytes"] for f in frames}, {PTT_FRAME_BYTES})
            self.assertIsNone(self.bar_error())

            self.press_ask_mode_shortcut()  # off again: Space is the keyboard's again
            # On two cores shared with two busy loops the chip was still there 10 s after the shell
            # had handled the shortcut (2 runs in 6); with 30 s, none in 5.
            self.session.wait_for(lambda: self.chip_state() is None, timeout=30, what="Ask Mode off")


@needs_tools
class AskMicrophoneDeniedTest(BarVoiceCase):
    # Under WebDriver, WebKit grants media requests itself without asking the shell, so the
    # refusal is injected in the page: the microphone request fails as WebKit fails a refused one.
    # On the prototype: a property set on navigator.mediaDevices itself was gone now and then
    # (the engine collected that object's wrapper and made a new one), and the real microphone
    # opened.
    DENY = ("const refusal = new DOMException('The request is not allowed by the user agent or the platform in the"
            " current context, possibly because the user denied permission.', 'NotAllowedError');"
            "MediaDevices.prototype.getUserMedia = () => Promise.reject(refusal);")

    def test_refused_microphone_is_explained_in_the_bar(self):
        self.session.execute(self.DENY)
        self.press_ask_mode_shortcut()
        error = self.session.wait_for(self.bar_error, timeout=20, what="the microphone error in the bar")
        self.assertEqual(error, "Error: The request is not allowed by the user agent or the platform in the current"
                                " context, possibly because the user denied permission.")
        # Space asks for the microphone again and explains again; the session opened beside that
        # request is cancelled without a single frame
        self.focus_bar()
        self.xdotool("key", "space")
        with self.reporting():
            self.session.wait_for(lambda: any(e.get("type") == "cancel" for r in self.backend.log()
                                              if r["route"] == "stt-stream" for e in r["events"]),
                                  timeout=20, what="the session cancelled")
        self.assertEqual(self.bar_error(), error)
        for connection in (r for r in self.backend.log() if r["route"] == "stt-stream"):
            kinds = [e.get("type") for e in connection["events"] if e.get("kind") == "text"]
            self.assertEqual(kinds, ["start", "cancel"])
        # the bar grows into its drawer, so the message is on screen
        self.session.wait_for(lambda: (x11.window(BAR_TITLE, self.env) or x11.WindowInfo(0, 0, 0, 0, 0, False)).height
                              >= 360, timeout=10, what="the bar expanded")
        self.shot("ptt-4-microphone-denied")
