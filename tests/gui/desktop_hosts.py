"""Real desktop tray hosts from Debian for the GUI tests, each run on the test's display and
private session bus and ended on leaving: xfce4-panel with only its status tray plugin, Debian's
status-notifier-watcher with gtk-sni-tray-standalone, and trayer (an XEmbed system tray). Also
what a test needs to find and click the icons they show: the hosts draw the icons, so they are
found in a screenshot of the host's strip."""

import os
import shutil
import subprocess
import tempfile
import time

import guilib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
STRIP_HEIGHT = 32
TRAYER_WIDTH = 200

PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
""" % STRIP_HEIGHT


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class _Host:
    """Processes started in order and ended in reverse order; their output goes to a log."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tray-host-")
        self.procs = []
        self.log_path = os.path.join(self.root, "host.log")
        self._log = open(self.log_path, "wb")

    def start(self, *argv, env=None):
        self.procs.append(subprocess.Popen(list(argv), env=env, stdout=self._log,
                                           stderr=subprocess.STDOUT))
        return self.procs[-1]

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            _stop(proc)
        self._log.close()
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")


class XfcePanel(_Host):
    """xfce4-panel along the top of the screen holding only its status tray plugin, which is a
    StatusNotifierWatcher and host and an XEmbed tray at once. Its settings daemon is started by
    the bus, so the bus is given the panel's configuration folder first."""

    def __enter__(self):
        config = os.path.join(self.root, "config")
        channel = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel)
        with open(os.path.join(channel, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_CONFIG)
        env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=self.root)
        subprocess.run(["dbus-update-activation-environment", f"XDG_CONFIG_HOME={config}",
                        f"HOME={self.root}"], check=True)
        self.start("xfce4-panel", "--disable-wm-check", env=env)
        assert guilib.wait_until(lambda: watcher_items() is not None, 20), \
            "xfce4-panel's tray never took the watcher name: " + self.log()
        return self


class SniTray(_Host):
    """Debian's status-notifier-watcher, then gtk-sni-tray-standalone as its host in a strip
    along the top of the screen. started_watcher() lets a test start the watcher on its own
    first, while the application runs."""

    def __enter__(self):
        return self

    def start_watcher(self):
        self.start("status-notifier-watcher")
        assert guilib.wait_until(lambda: watcher_items() is not None, 20), \
            "status-notifier-watcher did not start: " + self.log()

    def start_tray(self):
        self.start("gtk-sni-tray-standalone", "--top", "--beginning", "-s", str(STRIP_HEIGHT))
        assert guilib.wait_until(host_registered, 20), \
            "gtk-sni-tray-standalone never registered as a host: " + self.log()


class Trayer(_Host):
    """trayer, an XEmbed system tray, along the top of the screen."""

    def __enter__(self):
        self.start("trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                   "--width", str(TRAYER_WIDTH), "--heighttype", "pixel", "--height", str(STRIP_HEIGHT),
                   "--SetDockType", "true", "--transparent", "false", "--tint", "0x000000")
        assert guilib.wait_until(_trayer_window, 20), "trayer did not start: " + self.log()
        return self


def _trayer_window():
    out = subprocess.run(["xdotool", "search", "--class", "trayer"], capture_output=True,
                         text=True).stdout
    return bool(out.split())


def _watcher_property(name):
    out = subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", f"--dest={WATCHER_NAME}",
         WATCHER_PATH, "org.freedesktop.DBus.Properties.Get", f"string:{WATCHER_NAME}",
         f"string:{name}"], capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else None


def watcher_items():
    """The items the watcher on the bus lists, or None while no watcher answers."""
    out = _watcher_property("RegisteredStatusNotifierItems")
    if out is None:
        return None
    text = out.replace("variant", " ").replace("array", " ").replace("[", " ").replace("]", " ")
    return text.split()


def host_registered():
    out = _watcher_property("IsStatusNotifierHostRegistered")
    return out is not None and "true" in out


def icons_in_strip(path, count, strip_width=None, height=STRIP_HEIGHT):
    """The count icons drawn in the strip along the top of the screenshot, left to right, each as
    (left, right, mean colour): runs of columns whose middle rows differ from the strip's
    background, taken at the strip's right end. Hosts that set icons edge to edge draw fewer
    runs; the widest is then cut into equal slots."""
    width, _ = guilib.screen_size()
    strip_width = strip_width or width
    top, rows = height // 4, height // 2
    raw = subprocess.run(["convert", path, "-crop", f"{width}x{rows}+0+{top}", "-depth", "8",
                          "rgb:-"], capture_output=True, check=True).stdout

    def at(x, y):
        i = (y * width + x) * 3
        return tuple(raw[i:i + 3])

    background = at(strip_width - 2, rows // 2)
    busy = [any(at(x, y) != background for y in range(rows)) for x in range(strip_width - 4)]
    runs, start = [], None
    for x, b in enumerate(busy + [False]):
        if b and start is None:
            start = x
        elif not b and start is not None:
            if x - start >= 6:
                runs.append((start, x - 1))
            start = None
    while runs and len(runs) < count:
        widest = max(runs, key=lambda r: r[1] - r[0])
        i = runs.index(widest)
        parts = count - len(runs) + 1
        step = (widest[1] - widest[0] + 1) / parts
        runs[i:i + 1] = [(widest[0] + int(k * step), widest[0] + int((k + 1) * step) - 1)
                         for k in range(parts)]

    def mean(left, right):
        px = [at(x, y) for x in range(left, right + 1) for y in range(rows)
              if at(x, y) != background]
        return tuple(sum(p[c] for p in px) / max(len(px), 1) for c in range(3))

    return [(left, right, mean(left, right)) for left, right in runs]


def icon_colour(pixmap):
    """The mean colour of an ARGB32 icon pixmap (a list of (width, height, bytes)), weighted by
    each pixel's alpha."""
    _, _, data = max(pixmap, key=lambda p: p[0] * p[1])
    data = bytes(data)
    total, sums = 0, [0, 0, 0]
    for i in range(0, len(data), 4):
        a = data[i]
        total += a
        for c in range(3):
            sums[c] += a * data[i + 1 + c]
    return tuple(v / max(total, 1) for v in sums)


def match_icons(icons, colours):
    """Pairs each icon found in a screenshot with the item whose colour is nearest: a dict from
    item key to the icon's centre column."""
    import itertools

    keys = list(colours)
    best = None
    for order in itertools.permutations(icons, len(keys)):
        cost = sum(sum((a - b) ** 2 for a, b in zip(icon[2], colours[k]))
                   for icon, k in zip(order, keys))
        if best is None or cost < best[0]:
            best = (cost, order)
    return {k: (icon[0] + icon[1]) // 2 for k, icon in zip(keys, best[1])}


def click(x, y, button):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "click", str(button)], check=True)


def key(*names):
    for name in names:
        subprocess.run(["xdotool", "key", name], check=True)
        time.sleep(0.2)


def mapped_popups():
    """Top-level windows that are mapped and bypass the window manager, as open menus do."""
    found = set()
    tree = guilib._x("xwininfo", "-root", "-children")
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        wid = line.split()[0]
        attrs = guilib._x("xwininfo", "-id", wid)
        if "Map State: IsViewable" in attrs and "Override Redirect State: yes" in attrs:
            found.add(wid)
    return found


def item_colours():
    """The tray items that the application has on the bus, found without a watcher: each bus
    name's object at the item's path, as {Id: mean icon colour}."""
    import dbus

    bus = dbus.SessionBus()
    found = {}
    for name in bus.list_names():
        if not name.startswith(":") or name == bus.get_unique_name():
            continue
        try:
            obj = bus.get_object(name, "/StatusNotifierItem", introspect=False)
            props = obj.GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE,
                               timeout=2)
        except dbus.exceptions.DBusException:
            continue
        pixmap = [(int(w), int(h), bytes(bytearray(d))) for w, h, d in props["IconPixmap"]]
        found[str(props["Id"])] = icon_colour(pixmap)
    return found
