"""Shared helpers of the GUI tests: the real binary in a throw-away home, X window queries,
screenshots and close requests.

Every test runs under `xvfb-run -a dbus-run-session --`, so DISPLAY and the session bus are
private to it."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

TITLE = "Orvantine"
STANDIN_COLOUR = (0x12, 0x34, 0x56)


def bin_dir():
    return os.environ["ORVANTINE_BIN_DIR"]


def wait_until(predicate, timeout, interval=0.05):
    """The predicate's first true value, or None after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def _children(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def alive(pid):
    """True for a process that exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _command(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def sidecar_pid(report):
    """The stand-in sidecar's process id from its report file, once it has written one."""
    if not os.path.exists(report):
        return None
    with open(report) as f:
        for line in f:
            if line.startswith("pid="):
                return int(line[4:])
    return None


class Shell:
    """The application started from a folder of binaries, with HOME and the XDG folders in a
    temporary folder. Use as a context manager: leaving it ends the process tree and fails if
    any process of it is left."""

    def __init__(self, mode="ready", env=None, binaries=None):
        self.root = tempfile.mkdtemp(prefix="orvantine-gui-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        os.makedirs(self.data_home)
        self.log_path = os.path.join(self.root, "stderr.log")
        self.binaries = binaries or bin_dir()
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "STANDIN_MODE": mode,
        })
        self.env.update(env or {})
        self.proc = None
        self.seen = set()

    def __enter__(self):
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([os.path.join(self.binaries, "orvantine")], env=self.env,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.track()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()
        left = wait_until(lambda: not any(alive(p) for p in self.seen), 10)
        stray = [f"{p} {_command(p)}" for p in sorted(self.seen) if alive(p)]
        for p in self.seen:
            if alive(p):
                os.kill(p, signal.SIGKILL)
        shutil.rmtree(self.root, ignore_errors=True)
        if exc[0] is None:
            assert left, "processes left behind: " + "; ".join(stray)
        return False

    def track(self):
        """Remembers every process of the tree now running, to check later that none is left."""
        todo = [self.proc.pid]
        while todo:
            pid = todo.pop()
            if pid in self.seen and pid != self.proc.pid:
                continue
            self.seen.add(pid)
            todo.extend(_children(pid))

    def running(self):
        self.track()
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        self.track()
        return self.proc.wait(timeout)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")


def _x(*args):
    return subprocess.run(list(args), capture_output=True, text=True).stdout


def app_windows(title=TITLE):
    """Top-level windows with exactly this title (xdotool's search ignores case, so the title is
    compared again). GTK's hidden leader window carries the application name too; it has no
    window type, which every real top-level has."""
    found = []
    for line in _x("xdotool", "search", "--name", f"^{title}$").split():
        wid = int(line)
        if window_info(wid)["name"] != title:
            continue
        if "_NET_WM_WINDOW_TYPE(ATOM)" in _x("xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"):
            found.append(wid)
    return found


def main_window(timeout=60):
    # A hang guard: on a small, loaded machine the web engine can take long to make its window.
    windows = wait_until(app_windows, timeout)
    assert windows, "no window titled Orvantine appeared"
    assert len(windows) == 1, f"more than one window: {windows}"
    return windows[0]


def window_info(wid):
    """Map state and inner geometry (position on the screen, width, height) of a window."""
    info = {}
    out = _x("xwininfo", "-id", str(wid))
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    # The first line: xwininfo: Window id: 0x... "title"
    head = out.splitlines()[1] if len(out.splitlines()) > 1 else ""
    name = head.split('"', 1)[1].rsplit('"', 1)[0] if head.count('"') >= 2 else ""
    return {
        "mapped": info.get("Map State") == "IsViewable",
        "x": int(info.get("Absolute upper-left X", "0")),
        "y": int(info.get("Absolute upper-left Y", "0")),
        "width": int(info.get("Width", "0")),
        "height": int(info.get("Height", "0")),
        "name": name,
    }


def screen_size():
    for line in _x("xdpyinfo").splitlines():
        if "dimensions:" in line:
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    raise AssertionError("no screen size")


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def pixel(path, x, y):
    out = _x("convert", path, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
             f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:")
    return tuple(int(round(float(v))) for v in out.split(","))


def colour_count(path, hex_colour, fuzz="8%"):
    """How many pixels of the picture are this colour, give or take the fuzz."""
    out = _x("convert", path, "-fuzz", fuzz, "-fill", "black", "+opaque", hex_colour,
             "-fill", "white", "-opaque", hex_colour, "-colorspace", "gray",
             "-format", "%[fx:int(mean*w*h+0.5)]", "info:")
    # Large counts come in exponent form ("1.01643e+06").
    return int(float(out.strip() or 0))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_close_request(wid):
    """Sends WM_DELETE_WINDOW to the window, as a window manager's close button does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "cannot open the display"
    event = _XEvent()
    event.client.type = 33  # ClientMessage
    event.client.send_event = 1
    event.client.window = wid
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class WindowManager:
    """openbox on the test's display, ended on leaving."""

    def __enter__(self):
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        assert wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                          _x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 10), "no openbox"
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return False
