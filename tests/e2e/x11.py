"""The X server's view of the application's windows: geometry and map state (xwininfo), and
a close request through the window manager (_NET_CLOSE_WINDOW, as a pager or the title
bar's close button would send it)."""
import ctypes
import ctypes.util
import re
import shutil
import subprocess


class WindowInfo:
    def __init__(self, wid, x, y, width, height, mapped):
        self.id, self.x, self.y, self.width, self.height, self.mapped = wid, x, y, width, height, mapped

    def __repr__(self):
        return f"WindowInfo({self.id:#x}, {self.width}x{self.height}+{self.x}+{self.y}, mapped={self.mapped})"


def available():
    return all(shutil.which(t) for t in ("xwininfo", "xprop")) and ctypes.util.find_library("X11") is not None


def _parse(text):
    def field(name):
        m = re.search(rf"^\s*{name}:\s*(-?\d+)", text, re.M)
        return int(m.group(1)) if m else None
    wid = re.search(r"Window id: (0x[0-9a-fA-F]+)", text)
    state = re.search(r"Map State: (\w+)", text)
    return WindowInfo(int(wid.group(1), 16) if wid else 0, field("Absolute upper-left X"),
                      field("Absolute upper-left Y"), field("Width"), field("Height"),
                      bool(state) and state.group(1) == "IsViewable")


def window(title, env=None):
    """The top-level window with exactly this title, or None."""
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True, env=env)
    return _parse(out.stdout) if out.returncode == 0 else None


def screen(env=None):
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, env=env, check=True)
    return _parse(out.stdout)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(wid):
    """Asks the window manager to close window `wid` (it sends the client WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.send_event = 1
        event.client.window = wid
        event.client.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
        event.client.format = 32
        event.client.data[0] = 0  # CurrentTime
        event.client.data[1] = 2  # from a pager: the window manager should not second-guess it
        substructure_redirect_and_notify = (1 << 20) | (1 << 19)
        if not x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure_redirect_and_notify,
                              ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def has_state(wid, atom, env=None):
    """Whether the window's _NET_WM_STATE (set by the window manager) lists `atom`."""
    out = subprocess.run(["xprop", "-id", hex(wid), "_NET_WM_STATE"], capture_output=True, text=True, env=env)
    return atom in out.stdout
