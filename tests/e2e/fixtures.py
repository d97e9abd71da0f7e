"""Outside services an end-to-end test may need: the fake backend (the hosted services on
127.0.0.1) and a private Secret Service (a D-Bus session bus with an unlocked
gnome-keyring). Each is started by a test class and stopped by pid when it ends; a missing
tool or a taken port makes the class skip, not fail."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# The web build has the hosted sign-in address baked in (pellaro.env): the fake backend
# has to answer on exactly this port.
FAKE_BACKEND_PORT = 8787
DASHBOARD_TITLE = "Pellaro - Dashboard"


def save_screen(scene, env=None, hide_dashboard=False):
    """Keeps a picture of the whole screen as $PELLARO_E2E_SHOTS/<scene>.png when that names a
    folder (for looking at, never compared). The dashboard can be minimised out of the picture."""
    folder = os.environ.get("PELLARO_E2E_SHOTS")
    if not folder or not shutil.which("import"):
        return
    os.makedirs(folder, exist_ok=True)
    quiet = {"check": False, "env": env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if hide_dashboard:
        subprocess.run(["xdotool", "search", "--name", DASHBOARD_TITLE, "windowminimize"], **quiet)
    time.sleep(0.8)  # a busy machine paints late
    subprocess.run(["import", "-window", "root", os.path.join(folder, f"{scene}.png")], **quiet)


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout.strip()


def remap_microphone(name):
    """Makes the private PulseAudio's null sink audible as a microphone named `name` (a remap of
    its monitor: the web view ignores monitor sources) and the default source; returns the
    module to unload."""
    if not os.environ.get("PULSE_SERVER"):
        raise unittest.SkipTest("no private PulseAudio (PULSE_SERVER is not set); scripts/test starts one")
    module = pactl("load-module", "module-remap-source", "master=ci_sink.monitor", f"source_name={name}",
                   f"source_properties=device.description={name}")
    pactl("set-default-source", name)
    return module


def unload_module(module):
    if module:
        subprocess.run(["pactl", "unload-module", module], check=False)


def _stop(process, timeout=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        # as the server binds: connections of an earlier run in TIME_WAIT do not count
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


class FakeBackend:
    """tools/fake-backend on 127.0.0.1:8787; exits by itself after a minute without requests."""

    def __init__(self, process, port, log_path):
        self.process = process
        self.port = port
        self.log_path = log_path
        self.base = f"http://127.0.0.1:{port}"

    @classmethod
    def start(cls, port=FAKE_BACKEND_PORT, timeout=30):
        tsx = os.path.join(REPO, "node_modules", ".bin", "tsx")
        if not os.access(tsx, os.X_OK):
            raise unittest.SkipTest(f"fake backend: {tsx} is missing (run npm ci)")
        if not _port_is_free(port):
            raise unittest.SkipTest(f"fake backend: port {port} on 127.0.0.1 is taken; the web build signs in "
                                    f"there (pellaro.env), so these tests need it free")
        log = tempfile.NamedTemporaryFile(prefix="fake-backend-", suffix=".log", delete=False)
        process = subprocess.Popen(
            [tsx, os.path.join(REPO, "tools", "fake-backend", "server.ts"), "--port", str(port), "--idle-exit", "60"],
            cwd=REPO, stdout=subprocess.PIPE, stderr=log, text=True)
        backend = cls(process, port, log.name)
        deadline = time.monotonic() + timeout
        line = ""
        while time.monotonic() < deadline and process.poll() is None:
            line = process.stdout.readline()
            if line.startswith("fake-backend listening on"):
                return backend
        _stop(process)
        raise RuntimeError(f"fake backend did not start (last output {line!r}); see {log.name}")

    def request(self, method, path, body=None, headers=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json", **(headers or {})})
        try:
            with urllib.request.urlopen(req, timeout=10) as response:
                raw = response.read()
                return response.status, (json.loads(raw) if raw else None)
        except urllib.error.HTTPError as e:
            raw = e.read()
            return e.code, (json.loads(raw) if raw else None)

    def sign_up(self, email, password, name):
        """Creates a confirmed account (the default of the fake backend)."""
        status, body = self.request("POST", "/auth/v1/signup",
                                    {"email": email, "password": password, "data": {"name": name}})
        if status != 200 or "access_token" not in (body or {}):
            raise RuntimeError(f"sign-up on the fake backend failed: {status} {body!r}")
        return body

    def log(self):
        return self.request("GET", "/__control/log")[1]

    def script(self, route, steps):
        """Queues scripted answers for a route (see tools/fake-backend/routes/*.ts)."""
        status, body = self.request("POST", "/__control/script", {"route": route, "steps": steps})
        if status != 200:
            raise RuntimeError(f"scripting {route} failed: {status} {body!r}")

    def script_answer(self, fixture="markdown", chunk_chars=12, delay_ms=15, **extra):
        """The next /chat/stream answers with the built-in Markdown answer (a table, $$ math and a
        code block) in deltas of chunk_chars characters; extra keys go into the step unchanged,
        e.g. streamError={"code": "timeout", "message": "Model timed out"}."""
        self.script("chat-stream", [{"fixture": fixture, "chunkChars": chunk_chars, "delayMs": delay_ms, **extra}])

    def markdown_answer(self):
        """The text of the built-in Markdown answer."""
        return self.request("GET", "/fixtures/chat/markdown")[1]["text"]

    def stop(self):
        try:
            self.request("POST", "/__control/stop")
        except OSError:
            pass
        _stop(self.process)
        if os.path.getsize(self.log_path) == 0:
            os.unlink(self.log_path)


class SecretService:
    """A private D-Bus session bus with gnome-keyring's secrets component, unlocked.

    Unlike tests/keychain/with-secret-service this keeps DISPLAY for the application (only the
    daemons run without it), and it lives as long as a test class, across app restarts.
    `env` holds the variables to give the application."""

    TOOLS = ("dbus-daemon", "dbus-send", "gnome-keyring-daemon")

    def __init__(self):
        self.bus = None
        self.keyring = None
        self.env = {}

    @classmethod
    def start(cls, home_env, timeout=10):
        """`home_env`: the application's environment (its HOME/XDG_* hold the keyring files)."""
        missing = [t for t in cls.TOOLS if not shutil.which(t)]
        if missing:
            raise unittest.SkipTest(f"Secret Service: {', '.join(missing)} not installed "
                                    "(packages dbus-daemon, dbus-bin, gnome-keyring)")
        service = cls()
        daemon_env = {k: v for k, v in home_env.items() if k != "DISPLAY"}
        daemon_env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        try:
            service.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                           env=daemon_env)
            address = service.bus.stdout.readline().strip()
            if not address:
                raise RuntimeError("dbus-daemon printed no address")
            daemon_env["DBUS_SESSION_BUS_ADDRESS"] = address
            service.keyring = subprocess.Popen(
                ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True,
                env=daemon_env)
            # the login keyring's password, read once from stdin (--unlock)
            service.keyring.stdin.write("pellaro-test")
            service.keyring.stdin.close()
            service._wait_for_name(daemon_env, time.monotonic() + timeout)
        except Exception:
            service.stop()
            raise
        service.env = {"DBUS_SESSION_BUS_ADDRESS": address}
        return service

    def _wait_for_name(self, env, deadline):
        # The secrets component owns org.freedesktop.secrets once it is ready.
        query = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"]
        while time.monotonic() < deadline:
            if self.keyring.poll() is not None:
                raise RuntimeError(f"gnome-keyring-daemon exited with {self.keyring.returncode}")
            out = subprocess.run(query, env=env, capture_output=True, text=True).stdout
            if "boolean true" in out:
                return
            time.sleep(0.1)
        raise TimeoutError("gnome-keyring-daemon did not take org.freedesktop.secrets")

    def stop(self):
        _stop(self.keyring)
        _stop(self.bus)
