"""A small W3C WebDriver client for WebKitWebDriver (Python standard library only).

    with Driver.start() as driver:                       # runs WebKitWebDriver on a free port
        with driver.session("/path/to/pellaro", ["--automation"]) as s:
            s.wait_for(lambda: s.execute("return document.readyState") == "complete")
            version = s.execute_async("return await window.__SHELL__.invoke('get_app_version')")

`execute_async` runs an async function body in the page; a thrown/rejected value comes
back as `ScriptRejected(value)`.
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

DRIVER_NAME = "WebKitWebDriver"


class WebDriverError(Exception):
    def __init__(self, error, message, status=None):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message
        self.status = status


class ScriptRejected(Exception):
    """The page's async script threw or rejected; `value` is what it threw."""

    def __init__(self, value):
        super().__init__(repr(value))
        self.value = value


def find_driver():
    return shutil.which(DRIVER_NAME)


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """A running WebKitWebDriver process bound to 127.0.0.1."""

    def __init__(self, process, port, log_path):
        self.process = process
        self.port = port
        self.log_path = log_path
        self.base = f"http://127.0.0.1:{port}"

    @classmethod
    def start(cls, binary=None, timeout=20, env=None):
        """`env` is the environment of the driver, and so of the application it launches."""
        binary = binary or find_driver()
        if not binary:
            raise FileNotFoundError(f"{DRIVER_NAME} not found on PATH")
        port = _free_port()
        log = tempfile.NamedTemporaryFile(prefix="webdriver-", suffix=".log", delete=False)
        process = subprocess.Popen([binary, f"--port={port}", "--host=127.0.0.1"], stdout=log, stderr=subprocess.STDOUT,
                                   env=env)
        driver = cls(process, port, log.name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError(f"{DRIVER_NAME} exited with {process.returncode}; see {log.name}")
            try:
                driver.request("GET", "/status", timeout=2)
                return driver
            except (urllib.error.URLError, ConnectionError, OSError):
                time.sleep(0.1)
        driver.stop()
        raise TimeoutError(f"{DRIVER_NAME} did not answer on port {port}")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(value.get("error", "http error"), value.get("message", str(e)), e.code) from None
        return payload.get("value")

    def session(self, binary, args=(), timeout=60):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        return Session(self, value["sessionId"], value.get("capabilities", {}))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Session:
    def __init__(self, driver, session_id, capabilities):
        self.driver = driver
        self.id = session_id
        self.capabilities = capabilities

    def _call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout=timeout)

    # navigation and windows
    def url(self):
        return self._call("GET", "/url")

    def navigate(self, url):
        return self._call("POST", "/url", {"url": url})

    def title(self):
        return self._call("GET", "/title")

    def window_handle(self):
        return self._call("GET", "/window")

    def window_handles(self):
        return self._call("GET", "/window/handles")

    def switch_to(self, handle):
        return self._call("POST", "/window", {"handle": handle})

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def close_window(self):
        return self._call("DELETE", "/window")

    def screenshot_png(self):
        import base64
        return base64.b64decode(self._call("GET", "/screenshot"))

    # scripts
    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, body, *args, timeout=30):
        """Runs `body` as an async function (`arguments` holds args); returns its result."""
        wrapper = (
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 0, -1);"
            "(async function () {" + body + "}).apply(null, args)"
            ".then((v) => done({ok: true, value: v === undefined ? null : v}),"
            "      (e) => done({ok: false, value: (e instanceof Error) ? String(e.message) : e}));"
        )
        self._call("POST", "/timeouts", {"script": int(timeout * 1000)})
        result = self._call("POST", "/execute/async", {"script": wrapper, "args": list(args)}, timeout=timeout + 30)
        if not result.get("ok"):
            raise ScriptRejected(result.get("value"))
        return result.get("value")

    def invoke(self, cmd, args=None):
        """Calls a shell command from the current window's page."""
        return self.execute_async("return await window.__SHELL__.invoke(arguments[0], arguments[1]);",
                                  cmd, args or {})

    def find_css(self, selector):
        return self._call("POST", "/element", {"using": "css selector", "value": selector})

    def wait_for(self, predicate, timeout=20, interval=0.1, what="condition"):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = predicate()
                if last:
                    return last
            except WebDriverError as e:
                last = e
            time.sleep(interval)
        raise TimeoutError(f"timed out waiting for {what} (last: {last!r})")

    # A first page on a loaded machine (two test runs on 8 cores) took more than 20 s: the
    # bound only catches a page that never loads.
    def wait_for_page(self, timeout=60):
        return self.wait_for(lambda: self.execute(
            "return document.readyState === 'complete' && typeof window.__SHELL__ === 'object'"),
            timeout=timeout, what="the page and its bridge")

    def delete(self):
        try:
            self._call("DELETE", "", timeout=30)
        except (WebDriverError, OSError):
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.delete()


def app_env(base_dir=None):
    """The environment for a test run of the application: HOME and XDG_* in a fresh folder."""
    root = base_dir or tempfile.mkdtemp(prefix="pellaro-e2e-")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(root, sub)
        os.makedirs(path, exist_ok=True)
        env[name] = path
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    env.setdefault("DBUS_SESSION_BUS_ADDRESS", "disabled:")
    env.setdefault("NO_AT_BRIDGE", "1")
    env["GDK_BACKEND"] = "x11"
    return env, root
