#!/usr/bin/env python3
"""Idle cost: the CPU of the whole application tree (the `pellaro` process, its web and
network processes) while nothing happens, per process and for the busiest threads, in
percent of one core over 30 s after 15 s of rest:

1. signed out (the sign-in page in the bar, the dashboard shown);
2. signed in through the real sign-in page against the fake backend, the bar and the
   dashboard shown. The signed-in bar prepares its voice detector once it is idle (a
   one-off of a few seconds of CPU); the rest starts when that is done, and the
   preparation's own time and CPU are printed on their own line.

The signed-out figure is this run's baseline; the signed-in figure is printed against it and
against the bound of 0.5 % of one core. For each window it also prints what runs in the page
while idle: the running infinite CSS/Web animations (document.getAnimations()), and the
requestAnimationFrame and setTimeout calls the page makes over 3 s, with the caller of the
most frequent.

    unshare -rn -- bash -c 'ip link set lo up && source scripts/test-env.sh && trap pellaro_env_stop EXIT &&
      pellaro_env_start_display && python3 bench/idle.py build/pellaro'

The loopback-only namespace keeps the fake backend's fixed port (8787) from clashing with
other runs. Reports the load average beside the figures: other work on the machine shows as
noise in the signed-out baseline.
"""
import os
import shutil
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

import webdriver  # noqa: E402
from fixtures import FakeBackend, SecretService  # noqa: E402
from benchapp import cpu_ticks, descendants, sign_in  # noqa: E402

EMAIL, PASSWORD = "bench@example.test", "correct horse battery"
REST_S, MEASURE_S = float(os.environ.get("IDLE_REST_S", 15)), float(os.environ.get("IDLE_MEASURE_S", 30))
BOUND_PERCENT = 0.5
TICK = os.sysconf("SC_CLK_TCK")

# Counts, over `ms`, the frames and timeouts the page itself asks for (the wrappers see
# the calls made through the globals) and lists the running infinite animations.
PROBE = """
const ms = arguments[0];
const counts = {raf: 0, timeout: 0};
const callers = {};
const where = () => {
  const line = (new Error().stack || "").split("\\n").slice(2, 4).join(" < ").replace(/\\s+/g, " ");
  callers[line] = (callers[line] || 0) + 1;
};
const raf = window.requestAnimationFrame, timeout = window.setTimeout;
window.requestAnimationFrame = function (cb) { counts.raf++; where(); return raf.call(window, cb); };
window.setTimeout = function (...a) { counts.timeout++; where(); return timeout.apply(window, a); };
await new Promise((r) => timeout.call(window, r, ms));
window.requestAnimationFrame = raf;
window.setTimeout = timeout;
const animations = document.getAnimations()
  .filter((a) => a.playState === "running" && a.effect && a.effect.getTiming().iterations === Infinity)
  .map((a) => (a.animationName || a.id || "animation") + " on " +
    (a.effect.target ? a.effect.target.tagName.toLowerCase() + "." + String(a.effect.target.className.baseVal ??
      a.effect.target.className).split(" ")[0] : "?"));
const top = Object.entries(callers).sort((a, b) => b[1] - a[1])[0];
return {raf: counts.raf, timeout: counts.timeout, animations, top: top ? top[0].slice(0, 160) : ""};
"""


def tree(root):
    """`root` and every process below it (pid -> name)."""
    try:
        with open(f"/proc/{root}/comm") as f:
            name = f.read().strip()
    except OSError:
        name = "?"
    return {root: name, **descendants(root)}


def thread_ticks(pid):
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        t = cpu_ticks(f"/proc/{pid}/task/{tid}/stat")
        if t is not None:
            out[(tid, name)] = t
    return out


def measure(app_pid, label):
    """CPU of the tree below `app_pid` over MEASURE_S, after REST_S of rest. Returns the total %."""
    time.sleep(REST_S)
    procs = tree(app_pid)
    start = {pid: (cpu_ticks(f"/proc/{pid}/stat"), thread_ticks(pid)) for pid in procs}
    began = time.monotonic()
    time.sleep(MEASURE_S)
    elapsed = time.monotonic() - began
    end = {pid: (cpu_ticks(f"/proc/{pid}/stat"), thread_ticks(pid)) for pid in procs}
    pct = lambda d: 100.0 * d / TICK / elapsed  # noqa: E731
    total = 0.0
    print(f"-- {label}: {len(procs)} processes, {elapsed:.1f} s (load {os.getloadavg()[0]:.1f})")
    for pid, name in sorted(procs.items()):
        if start[pid][0] is None or end[pid][0] is None:
            print(f"   {name:<22} pid {pid:<8} ended during the measurement")
            continue
        share = pct(end[pid][0] - start[pid][0])
        total += share
        threads = sorted(((pct(t - start[pid][1].get(k, t)), k[1]) for k, t in end[pid][1].items()), reverse=True)
        busy = ", ".join(f"{n} {s:.2f}" for s, n in threads[:3] if s >= 0.05)
        print(f"   {name:<22} pid {pid:<8} {share:7.2f} %" + (f"   ({busy})" if busy else ""))
    print(f"   {'whole application':<35} {total:7.2f} % of one core")
    return total


def wait_for_voice_preparation(session, app_pid):
    """Waits for the bar's one-off preparation of its voice detector and prints what it cost:
    seconds from sign-in, and the CPU of the whole tree meanwhile."""
    began, ticks = time.monotonic(), tree_ticks(app_pid)
    prepared = "return window.__PELLARO_AUTOMATION__.isVoiceDetectorPrepared()"
    session.wait_for(lambda: session.execute(prepared), timeout=180, what="the bar's prepared voice detector")
    elapsed = time.monotonic() - began
    cpu_s = (tree_ticks(app_pid) - ticks) / TICK
    print(f"-- voice detector prepared {elapsed:.1f} s after sign-in, {cpu_s:.2f} s of CPU meanwhile "
          f"(whole application; a one-off)")


def tree_ticks(app_pid):
    return sum(t for t in (cpu_ticks(f"/proc/{pid}/stat") for pid in tree(app_pid)) if t is not None)


def page_report(session):
    for handle in session.window_handles():
        try:
            session.switch_to(handle)
            label = session.execute("return window.__SHELL__ ? window.__SHELL__.label : null")
            shown = session.execute("return document.visibilityState")
            r = session.execute_async(PROBE, 3000, timeout=20)
        except webdriver.WebDriverError:
            continue
        print(f"   window {label} ({shown}): {r['raf'] / 3:.0f} frames/s, {r['timeout'] / 3:.1f} timeouts/s asked; "
              f"running infinite animations: {', '.join(r['animations']) or 'none'}"
              + (f"; most frequent caller: {r['top']}" if r["top"] else ""))


def app_pid_of(driver, app):
    for _ in range(100):
        for pid in tree(driver.process.pid):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(app):
                    return pid
            except OSError:
                pass
        time.sleep(0.1)
    raise RuntimeError("the application process did not appear under the driver")


def main():
    app = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "pellaro"))
    for need, why in ((os.environ.get("DISPLAY"), "an X display"), (webdriver.find_driver(), webdriver.DRIVER_NAME)):
        if not need:
            sys.exit(f"bench/idle.py needs {why} (see its header for the command)")
    env, root = webdriver.app_env()
    backend = FakeBackend.start()
    backend.sign_up(EMAIL, PASSWORD, "Bench")
    # the fake backend ends after a minute without HTTP requests; the rests are longer
    keepalive = threading.Event()
    threading.Thread(target=lambda: [backend.log() for _ in iter(lambda: keepalive.wait(15), True)],
                     daemon=True).start()
    secrets = SecretService.start(env)
    env.update(secrets.env)
    driver = session = None
    try:
        driver = webdriver.Driver.start(env=env)
        session = driver.session(app, ["--automation"])
        session.wait_for_page()
        pid = app_pid_of(driver, app)
        session.switch_to(main_handle(session))
        session.wait_for(lambda: session.execute("return location.pathname") == "/auth", what="the sign-in page")
        signed_out = measure(pid, "signed out")
        page_report(session)

        session.switch_to(main_handle(session))

        sign_in(session, EMAIL, PASSWORD)
        wait_for_voice_preparation(session, pid)
        signed_in = measure(pid, "signed in, bar shown")
        page_report(session)
        print(f"== idle: signed in {signed_in:.2f} % of one core, signed out {signed_out:.2f} % "
              f"(ratio {signed_in / max(signed_out, 0.01):.1f}); bound {BOUND_PERCENT} %: "
              f"{'within' if signed_in < BOUND_PERCENT else 'OVER'}")
    finally:
        if session:
            session.delete()
        if driver:
            driver.stop()
        keepalive.set()
        secrets.stop()
        backend.stop()
        shutil.rmtree(root, ignore_errors=True)


def main_handle(session):
    for handle in session.window_handles():
        session.switch_to(handle)
        if session.execute("return window.__SHELL__ && window.__SHELL__.label") == "main":
            return handle
    raise RuntimeError("no window labelled main")


if __name__ == "__main__":
    main()
