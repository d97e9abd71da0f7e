"""Shared by the Python benches that drive the real application: its process tree's figures
from /proc, and signing in through the bar's sign-in page."""
import os


def descendants(root):
    """Every process below `root` (pid -> command name)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), name))
    out, todo = {}, [root]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            out[pid] = name
            todo.append(pid)
    return out


def cpu_ticks(stat_path):
    """User plus system clock ticks from a /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat
    file; None once the process has gone."""
    try:
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return None


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def sign_in(session, email, password):
    """Signs in on the current window's sign-in page (the bar's) and waits for the signed-in bar."""
    def element(css):
        session.wait_for(lambda: session.execute("return !!document.querySelector(arguments[0])", css), what=css)
        return session.find_css(css)[ELEMENT_KEY]

    session._call("POST", f"/element/{element('input[type=email]')}/value", {"text": email})
    session._call("POST", f"/element/{element('input[type=password]')}/value", {"text": password})
    session._call("POST", f"/element/{element('button[type=submit]')}/click", {})
    session.wait_for(lambda: session.execute("return !!document.querySelector('.pellaro-overlay-bar')"),
                     what="the signed-in bar")
