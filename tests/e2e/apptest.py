"""Base class for end-to-end tests: one application instance (driven by WebKitWebDriver,
with a fresh HOME) per test class. The runner sets PELLARO_APP to the executable."""
import os
import shlex
import signal
import shutil
import subprocess
import time
import unittest

import webdriver
from fixtures import FakeBackend, SecretService

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class AppTestCase(unittest.TestCase):
    app_args = ["--automation"]
    # True: the application runs under a small wrapper that keeps its output (app_output())
    # and its exit status (app_status()), which WebDriver would otherwise swallow.
    record_app = False

    @classmethod
    def setUpClass(cls):
        app = os.environ.get("PELLARO_APP")
        if not app:
            raise unittest.SkipTest("PELLARO_APP is not set (run through tests/e2e/run)")
        if not webdriver.find_driver():
            raise unittest.SkipTest(f"{webdriver.DRIVER_NAME} is not installed (package webkit2gtk-driver)")
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("no X display (DISPLAY is not set); scripts/test starts Xvfb")
        cls.app = app
        cls.env, cls.root = webdriver.app_env()
        if cls.record_app:
            cls.app = cls._recording_wrapper(app)
        try:
            cls.prepare_env()
        except BaseException:
            cls.release_env()
            cls.remove_root()
            raise
        try:
            cls.driver = webdriver.Driver.start(env=cls.env)
        except BaseException:
            cls.release_env()
            cls.remove_root()
            raise
        try:
            cls.session = cls._launch()
        except Exception:
            cls.driver.stop()
            cls.release_env()
            cls.remove_root()
            print(f"WebKitWebDriver log: {cls.driver.log_path}")
            raise

    @classmethod
    def _recording_wrapper(cls, app):
        cls.output_path = os.path.join(cls.root, "app.out")
        cls.status_path = os.path.join(cls.root, "app.status")
        wrapper = os.path.join(cls.root, "recorded-app")
        # The driver ends the browser it started, which is this wrapper: the end is passed on,
        # so an application whose test failed half way never outlives its test (and keeps
        # its key grabs from the next one).
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f"{shlex.quote(app)} \"$@\" >>{shlex.quote(cls.output_path)} 2>&1 &\n"
                    "app=$!\n"
                    f"echo $app >{shlex.quote(cls.root)}/app.pid\n"
                    "trap 'kill -TERM $app 2>/dev/null' TERM INT HUP\n"
                    "while :; do wait $app; status=$?; kill -0 $app 2>/dev/null || break; done\n"
                    f"echo $status >{shlex.quote(cls.status_path)}.tmp && mv {shlex.quote(cls.status_path)}.tmp "
                    f"{shlex.quote(cls.status_path)}\n")
        os.chmod(wrapper, 0o755)
        return wrapper

    @classmethod
    def _end_recorded_app(cls):
        """Ends the recorded application by its pid if the driver's goodbye left it running:
        a left-over application keeps its bar and key grabs into the next test class."""
        try:
            with open(os.path.join(cls.root, "app.pid")) as f:
                pid = int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return
        for sig, wait in ((None, 10), (signal.SIGTERM, 10), (signal.SIGKILL, 5)):
            if sig is not None:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    return
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline:
                if cls.app_status(cls) is not None:
                    return
                time.sleep(0.1)

    def app_output(self):
        try:
            with open(self.output_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def app_status(self):
        """The exit status once the application has ended, else None."""
        try:
            with open(self.status_path) as f:
                return int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return None

    @classmethod
    def prepare_env(cls):
        """Hook: start outside services and add to cls.env before the first launch."""

    @classmethod
    def release_env(cls):
        """Hook: stop what prepare_env started (also called when start-up fails)."""

    @classmethod
    def _launch(cls):
        session = cls.driver.session(cls.app, cls.app_args)
        session.wait_for_page()
        return session

    @classmethod
    def restart_app(cls):
        """Quits the application and starts it again with the same HOME and environment."""
        cls.session.delete()
        cls.session = cls._launch()

    @classmethod
    def tearDownClass(cls):
        cls.session.delete()
        if cls.record_app:
            cls._end_recorded_app()
        cls.driver.stop()
        cls.release_env()
        cls.remove_root()

    @classmethod
    def remove_root(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        # web processes still exiting may write their shader cache once more
        time.sleep(0.3)
        shutil.rmtree(cls.root, ignore_errors=True)

    def labels_by_handle(self):
        """{handle: window label} for every window the driver can see."""
        try:
            current = self.session.window_handle()
        except webdriver.WebDriverError:
            current = None  # the current window was closed (hidden, for the dashboard)
        out = {}
        for handle in self.session.window_handles():
            try:
                self.session.switch_to(handle)
                out[handle] = self.session.execute("return window.__SHELL__ ? window.__SHELL__.label : null")
            except webdriver.WebDriverError:
                # listed but out of reach: WebDriver closed it earlier in this session, or the
                # window (a capture overlay) closed between the listing and the question
                continue
        if current:
            try:
                self.session.switch_to(current)
            except webdriver.WebDriverError:
                pass  # the current window closed meanwhile (a capture overlay after its selection)
        return out

    def switch_to_label(self, label, timeout=20):
        # The dashboard's page loads only after the bar's first screen: until then its window
        # has no label to find.
        deadline = time.monotonic() + timeout
        while True:
            for handle, found in self.labels_by_handle().items():
                if found == label:
                    self.session.switch_to(handle)
                    return handle
            if time.monotonic() > deadline:
                self.fail(f"no window labelled {label!r}")
            time.sleep(0.1)

    def wait_for_automation_hooks(self):
        """The page's automation hooks arrive with its start-up work, after its first screen."""
        self.session.wait_for(lambda: self.session.execute("return !!window.__PELLARO_AUTOMATION__"),
                              what="the automation hooks")

    # pages
    def path(self):
        """The current window's path inside the app ("/auth", "/conversations", ...)."""
        return self.session.execute("return location.pathname")

    def wait_for_path(self, path, timeout=20):
        return self.session.wait_for(lambda: self.path() == path, timeout=timeout,
                                     what=f"{path} in {self.session.execute('return window.__SHELL__.label')}")

    def wait_for_css(self, selector, timeout=20):
        """Waits until the current page has an element matching `selector`."""
        return self.session.wait_for(lambda: self.session.execute("return !!document.querySelector(arguments[0])",
                                                                  selector), timeout=timeout, what=selector)

    def element(self, selector):
        return self.session.find_css(selector)[ELEMENT_KEY]

    def type_into(self, selector, text):
        """Types into a field with real key events (so controlled inputs see them)."""
        self.wait_for_css(selector)
        self.session._call("POST", f"/element/{self.element(selector)}/value", {"text": text})

    def click(self, selector):
        self.wait_for_css(selector)
        self.session._call("POST", f"/element/{self.element(selector)}/click", {})

    def wait_for_overlay_pointer(self, x=300, y=300):
        """On the current capture overlay, moves the pointer near (x, y) until the page shows
        it. The page must see the pointer before a press: a press made while the overlay is
        still being mapped never reaches it. Motion needs a change of place, hence two spots."""
        moves = [0]

        def pointer_seen():
            moves[0] += 1
            subprocess.run(["xdotool", "mousemove", str(x), str(y + moves[0] % 2)], check=True)
            return self.session.execute("const p = document.querySelector('.pellaro-selection-pointer');"
                                        " return !!p && p.dataset.visible === 'true'")
        self.session.wait_for(pointer_seen, what="the pointer on the overlay")


class AccountTestCase(AppTestCase):
    """An application whose user has an account on the fake backend, with a private Secret
    Service for the session it stores. Subclasses name the account and extend prepare_env and
    release_env through super()."""
    email = "user@example.test"
    password = "correct horse 42"
    user_name = "Tester"
    backend = None
    secrets = None

    @classmethod
    def prepare_env(cls):
        cls.backend = FakeBackend.start()
        cls.backend.sign_up(cls.email, cls.password, cls.user_name)
        cls.secrets = SecretService.start(cls.env)
        cls.env.update(cls.secrets.env)

    @classmethod
    def release_env(cls):
        if cls.secrets:
            cls.secrets.stop()
            cls.secrets = None
        if cls.backend:
            cls.backend.stop()
            cls.backend = None

    def sign_in(self, signed_in_css):
        """Signs in on the bar's page and waits for `signed_in_css` there."""
        self.switch_to_label("main")
        self.wait_for_path("/auth")
        self.type_into("input[type=email]", self.email)
        self.type_into("input[type=password]", self.password)
        self.click("button[type=submit]")
        self.wait_for_path("/")
        self.wait_for_css(signed_in_css)

    def script(self, route, *steps):
        """Queues scripted answers on the fake backend (see tools/fake-backend/routes/*.ts)."""
        self.backend.script(route, list(steps))

    def requests_to(self, route):
        return [r for r in self.backend.log() if r["route"] == route]

    def database_path(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "com.pellaro.app", "pellaro.db")

    def save_view(self, scene):
        """Keeps the current window's own view (WebDriver) as $PELLARO_E2E_SHOTS/<scene>.png:
        Xvfb sometimes shows a transparent window's older frame."""
        folder = os.environ.get("PELLARO_E2E_SHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"{scene}.png"), "wb") as f:
                f.write(self.session.screenshot_png())
