#!/usr/bin/env python3
"""Voice detection in the real application's web view, driven through WebKitWebDriver with a
private PulseAudio microphone (a remap source of the null sink) and the fake backend.

1. Start-up: how long the voice detector takes to listen, by step (the checked files, the
   detector library, the model on the runtime, the microphone and worklet): first in a fresh
   page with nothing prepared (push-to-talk stored), the first press after the bar prepared it
   while idle (voice detection stored), and later in the same page; with the web processes'
   idle PSS and CPU in both pages, which is what the preparation costs.
2. CPU: the web process's CPU per second of microphone audio while the ask-mode voice input
   listens to spoken sentences (detector plus our capture road: sessions, PCM frames encoded
   and sent through the shell), against the bare detector (same model, runtime, worklet and
   settings, same microphone) in the same view on the same sound, its callbacks only counted.
   Idle CPU of the page is taken off both.
3. End of speech: from the moment the detector decides the speech ended to the question being
   handed on (submit), against the bare road measured in the same run: `stt_stream_end`
   invoked straight from the page to "stt_final" heard by a bare listener (shell + fake
   backend, nothing of ours). Also the time from the end of the played sound to that decision,
   which the detector's 8-frame (768 ms) silence rule dominates.

    unshare -n -- bash -c 'ip link set lo up && source scripts/test-env.sh && trap pellaro_env_stop EXIT &&
      pellaro_env_start_display && pellaro_env_start_pulse && python3 bench/voice.py build/pellaro [startup] [cpu] [latency]'
"""
import base64
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import wave

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

import webdriver  # noqa: E402
from fixtures import FakeBackend, SecretService  # noqa: E402
from benchapp import cpu_ticks, descendants, sign_in  # noqa: E402

EMAIL, PASSWORD = "bench@example.test", "correct horse battery"
SENTENCES = [
    "What is the difference between a process and a thread?",
    "Tell me about a time you disagreed with your manager.",
    "How would you design a rate limiter for a public service?",
]
ROUNDS = 3


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout.strip()


def cpu_seconds(pids):
    tick = os.sysconf("SC_CLK_TCK")
    return sum((cpu_ticks(f"/proc/{pid}/stat") or 0) / tick for pid in pids)


def speech_file(texts, gap_ms=1500):
    path = tempfile.NamedTemporaryFile(prefix="bench-voice-", suffix=".wav", delete=False).name
    subprocess.run(["espeak-ng", "-s", "150", "-g", "10", "-w", path, " ".join(texts)], check=True)
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    # silence between the sentences' repeats, so each is its own utterance
    silence = b"\0\0" * int(rate * gap_ms / 1000)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(silence + frames + silence)
    return path, rate, frames, (len(frames) // 2 + 2 * len(silence) // 2) / rate


def main():
    app = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "pellaro"))
    sections = sys.argv[2:] or ["startup", "cpu", "latency"]
    for need, why in ((os.environ.get("DISPLAY"), "an X display"), (os.environ.get("PULSE_SERVER"), "PulseAudio"),
                      (webdriver.find_driver(), webdriver.DRIVER_NAME)):
        if not need:
            sys.exit(f"bench/voice.py needs {why} (see its header for the command)")
    env, root = webdriver.app_env()
    remap = pactl("load-module", "module-remap-source", "master=ci_sink.monitor", "source_name=bench_mic")
    pactl("set-default-source", "bench_mic")
    backend = FakeBackend.start()
    token = backend.sign_up(EMAIL, PASSWORD, "Bench")["access_token"]
    # the fake backend ends after a minute without HTTP requests; the detector's start-up alone
    # can take that long on a busy machine
    keepalive = threading.Event()
    threading.Thread(target=lambda: [backend.log() for _ in iter(lambda: keepalive.wait(15), True)],
                     daemon=True).start()
    secrets = SecretService.start(env)
    env.update(secrets.env)
    driver = session = None
    files = []
    try:
        driver = webdriver.Driver.start(env=env)
        session = driver.session(app, ["--automation"])
        session.wait_for_page()
        for handle in session.window_handles():
            session.switch_to(handle)
            if session.execute("return window.__SHELL__ && window.__SHELL__.label") == "main":
                break
        session.wait_for(lambda: session.execute("return location.pathname") == "/auth", what="the sign-in page")
        sign_in(session, EMAIL, PASSWORD)
        web = lambda: [p for p, n in descendants(driver.process.pid).items() if n.startswith("WebKitWebProces")]  # noqa: E731

        if "startup" in sections:
            startup(session, web)

        path, rate, pcm, seconds = speech_file(SENTENCES)
        files.append(path)
        if "cpu" in sections:
            cpu(session, web, path, rate, pcm, seconds)

        single, _, _, _ = speech_file(SENTENCES[:1], gap_ms=200)
        files.append(single)
        if "latency" in sections:
            latency(session, backend, token, single)
    finally:
        if session:
            session.delete()
        if driver:
            driver.stop()
        keepalive.set()
        secrets.stop()
        backend.stop()
        subprocess.run(["pactl", "unload-module", remap], check=False)
        for f in files:
            os.unlink(f)
        subprocess.run(["rm", "-rf", root], check=False)


def probe(session):
    session.execute("window.__probe = window.__PELLARO_AUTOMATION__.probeVoiceDetector('default')")
    state = session.wait_for(lambda: (lambda s: s if s["status"] != "loading" else None)(
        session.execute("return window.__probe.state")), timeout=120, what="the detector")
    session.execute("window.__probe.stop()")
    if state["status"] != "listening":
        raise RuntimeError(f"the detector did not start: {state}")
    time.sleep(0.5)
    return state["steps"]


def fresh_page(session, settle_s=2):
    session._call("POST", "/refresh", {})
    session.wait_for(lambda: session.execute(
        "return document.readyState === 'complete' && !!window.__PELLARO_AUTOMATION__"
        " && !!document.querySelector('.pellaro-overlay-bar')"), timeout=60, what="the reloaded bar")
    time.sleep(settle_s)  # let the page's own start-up settle


STEPS = ["assets-verified", "library-loaded", "model-ready", "listening"]
IDLE_S = 10


def row(label, steps):
    print(f"   {label:<28}" + "".join(f"{steps.get(s, 0):>17.0f}" for s in STEPS))


def set_voice_detection(session, enabled):
    """The stored listen-mode setting: the bar prepares the detector only for voice detection."""
    session.execute("const c = JSON.parse(localStorage.getItem('vad_config') || '{}'); c.enabled = arguments[0];"
                    "localStorage.setItem('vad_config', JSON.stringify(c));", enabled)


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total


def idle_figures(web):
    pids = web()
    c0, t0 = cpu_seconds(pids), time.monotonic()
    time.sleep(IDLE_S)
    return pss_kib(pids), (cpu_seconds(pids) - c0) / (time.monotonic() - t0) * 100


def startup(session, web):
    # 1. Nothing prepared: push-to-talk stored, so the bar prepares no detector. Its idle
    #    figures are the baseline (no detector has been in this web process yet).
    set_voice_detection(session, False)
    fresh_page(session, settle_s=5)
    bare_pss, bare_cpu = idle_figures(web)
    baseline_clean = not session.execute("return window.__PELLARO_AUTOMATION__.isVoiceDetectorPrepared()")
    # 2. Voice detection stored: the bar prepares the detector once it is idle; the first press
    #    comes after that, as a user's would. Idle figures in two windows after the preparation:
    #    the second shows whether anything keeps running.
    set_voice_detection(session, True)
    fresh_page(session, settle_s=0)
    t0 = time.monotonic()
    session.wait_for(lambda: session.execute("return window.__PELLARO_AUTOMATION__.isVoiceDetectorPrepared()"),
                     timeout=120, what="the prepared detector")
    ready_s = time.monotonic() - t0
    time.sleep(3)
    _, prep_cpu = idle_figures(web)
    prep_pss, prep_cpu2 = idle_figures(web)
    preloaded = probe(session)
    again = [probe(session) for _ in range(ROUNDS)]
    # 3. The first press in a page with nothing prepared.
    set_voice_detection(session, False)
    fresh_page(session, settle_s=5)
    cold = probe(session)
    time.sleep(3)
    used_pss, _ = idle_figures(web)  # what a page holds once the detector was used and stopped
    set_voice_detection(session, True)
    print("== voice detector start-up (ms from the press to each step)")
    print(f"   {'':<28}" + "".join(f"{s:>17}" for s in STEPS))
    row("first press, nothing prepared", cold)
    row("first press, bar prepared", preloaded)
    row("later in the page (median)", {s: statistics.median(r[s] for r in again) for s in STEPS})
    print(f"   the bar's preparation was done {ready_s:.1f} s after the page loaded (3 s idle delay included)")
    if not baseline_clean:
        print("   WARNING: a detector was prepared in the push-to-talk page; its idle figures are not a baseline")
    print(f"   web processes idle ({IDLE_S} s each): PSS {bare_pss / 1024:.1f} MiB nothing prepared, "
          f"{prep_pss / 1024:.1f} MiB prepared (+{(prep_pss - bare_pss) / 1024:.1f} MiB, "
          f"ratio {prep_pss / max(1, bare_pss):.2f}); {used_pss / 1024:.1f} MiB after a first press "
          f"with nothing prepared, once stopped")
    print(f"   web processes CPU, % of one core: {bare_cpu:.2f} nothing prepared; prepared {prep_cpu:.2f} "
          f"(3-13 s after it was done), {prep_cpu2:.2f} (13-23 s after)")
    print(f"   ratio first press nothing prepared/prepared: {cold['listening'] / max(1, preloaded['listening']):.1f}")


def cpu(session, web, path, rate, pcm, seconds):
    def measure(action):
        pids = web()
        c0, t0 = cpu_seconds(pids), time.monotonic()
        action()
        return cpu_seconds(pids) - c0, time.monotonic() - t0

    time.sleep(5)  # the page and the dashboard settle after the sign-in
    idle_rates, road, base = [], [], []
    b64 = base64.b64encode(pcm).decode()
    result, submits = {}, 0
    for _ in range(ROUNDS):
        used, wall = measure(lambda: time.sleep(seconds))
        idle_rates.append(used / wall)
        idle = statistics.median(idle_rates)

        session.execute("window.__askInput = window.__PELLARO_AUTOMATION__.mountAskModeVoiceInput('vad')")
        session.wait_for(lambda: session.execute(
            "return window.__askInput.reports.some((r) => r.kind === 'detector-ready')"), timeout=120,
            what="the detector")
        time.sleep(1)
        used, wall = measure(lambda: (subprocess.run(["paplay", "--device=ci_sink", path], check=True),
                                      time.sleep(1.5)))
        errors = session.execute("return window.__askInput.reports.filter((r) => r.kind === 'error')")
        submits = session.execute("return window.__askInput.reports.filter((r) => r.kind === 'submit').length")
        session.execute("window.__askInput.unmount()")
        if errors:
            raise RuntimeError(f"the voice input failed: {errors}")
        road.append((used - idle * wall) / seconds)
        time.sleep(1)

        session.execute("window.__probe = window.__PELLARO_AUTOMATION__.probeVoiceDetector('default')")
        session.wait_for(lambda: session.execute("return window.__probe.state.status") != "loading", timeout=120,
                         what="the bare detector")
        time.sleep(1)
        used, wall = measure(lambda: (subprocess.run(["paplay", "--device=ci_sink", path], check=True),
                                      time.sleep(1.5)))
        result.update(session.execute("return window.__probe.state"))
        session.execute("window.__probe.stop()")
        time.sleep(1)
        base.append((used - idle * wall) / seconds)
    idle = statistics.median(idle_rates)
    r, b = statistics.median(road), statistics.median(base)
    print(f"== voice detection CPU of the web process per second of audio ({seconds:.1f} s of speech and pauses, "
          f"page idle taken off, median of {ROUNDS})")
    print(f"   page idle                                    : {idle * 1000:.1f} ms/s")
    print(f"   ask-mode voice input on the microphone        : {r * 1000:.1f} ms/s  ({submits} questions submitted)")
    print(f"   the bare detector on the same sound           : {b * 1000:.1f} ms/s  ({result.get('frames')} frames, "
          f"{result.get('speechStarts')} speech starts)")
    print(f"   ratio                                        : {r / b:.2f}")


def latency(session, backend, token, path):
    handed, bare, sound = [], [], []
    for _ in range(ROUNDS + 2):
        backend.script("stt-stream", [{"finalText": "bench question"}])
        session.execute("window.__askInput = window.__PELLARO_AUTOMATION__.mountAskModeVoiceInput('vad')")
        session.wait_for(lambda: session.execute(
            "return window.__askInput.reports.some((r) => r.kind === 'detector-ready')"), timeout=120,
            what="the detector")
        time.sleep(1)
        subprocess.run(["paplay", "--device=ci_sink", path], check=True)
        played = time.time() * 1000
        reports = session.wait_for(lambda: (lambda r: r if any(x["kind"] == "submit" for x in r) else None)(
            session.execute("return window.__askInput.reports")), timeout=30, what="the submitted question")
        session.execute("window.__askInput.unmount()")
        end = next(x["at"] for x in reports if x["kind"] == "state" and x["isTranscribing"])
        submit = next(x["at"] for x in reports if x["kind"] == "submit")
        sound.append(end - played)
        handed.append(submit - end)

        backend.script("stt-stream", [{"finalText": "bare question"}])
        bare.append(session.execute_async(
            "const sh = window.__SHELL__; const id = arguments[1];"
            "let heard; const final = new Promise((r) => { heard = r; });"
            "const off = await sh.listen('stt_final', (e) => { if (e.payload.sessionId === id) heard(Date.now()); });"
            "await sh.invoke('stt_stream_start', {accessToken: arguments[0], sessionId: id, captureMode: 'vad'});"
            "const frame = btoa(String.fromCharCode(...new Uint8Array(3072)));"
            "for (let i = 0; i < 5; i++) await sh.invoke('stt_stream_send_frame', {pcmBase64: frame});"
            "const t0 = Date.now(); await sh.invoke('stt_stream_end', {});"
            "const t1 = await final; off(); return t1 - t0;", token, str(uuid.uuid4())))
        time.sleep(0.5)
    h, b = statistics.median(handed), statistics.median(bare)
    print(f"== end of speech to the question handed on (ms, median of {len(handed)})")
    print(f"   end of playback to the detector's speech end: {statistics.median(sound):.0f}  (the detector waits "
          f"8 frames, 768 ms, after the last speech frame; the file's own trailing silence covers part of it)")
    print(f"   speech end to submit (ours)               : {h:.1f}")
    print(f"   bare stt_stream_end to stt_final          : {b:.1f}")
    print(f"   ratio ours/bare                           : {h / b:.2f}  (added by the page: {h - b:.1f} ms)")


if __name__ == "__main__":
    main()
