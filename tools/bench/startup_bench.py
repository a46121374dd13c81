#!/usr/bin/python3
"""Start-up benchmark: the application against a bare GTK3 + WebKitGTK window loading the same
page, interleaved round by round.

Programs, each run once per round and setting, in an order that turns with the round:
  bare      the bare window, against a stand-in server that listens before it starts
  hidden    the same, but its window starts hidden and is shown --hidden-ms after the load was
            asked for: what the web engine itself spends on a page loaded out of sight
  instant   the application, whose stand-in sidecar listens at once
  slow      the application, whose stand-in sidecar listens after --slow-ms
Settings: the web engine with compositing and without it (WEBKIT_DISABLE_COMPOSITING_MODE=1).

For each run, from the moment the program is started:
  mapped    the window is mapped (the program's own record of its map event)
  painted   the stand-in's start page colour shows at the window's centre on the screen
  loaded    the program records the page load as finished
and the memory of the process tree (the stand-in server is not counted) once the page shows.

Ratios are paired by round (application / bare of the same round and setting); the spread is the
lowest, the quartiles and the highest of them. With --trace, the application's start-up
milestones (records under "fw::startup") are shown as medians from the program's start.

Run it with a display, or let it start its own (and a session bus):
    tools/bench/startup_bench.py [--rounds N] [--bin-dir build/bin] [--trace]
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
URL = "http://localhost:3579/"
PAGE_COLOUR = (0x12, 0x34, 0x56)
WIDTH, HEIGHT = 1280, 800
POLL_PAUSE_MS = 500
# "<elapsed> ms (monotonic <ms>): <what>"
TRACE = re.compile(r"fw::startup\] +[\d.]+ ms \(monotonic ([\d.]+)\): (.*)$")
BARE_MAPPED = re.compile(r"window shown \(monotonic ([\d.]+)\)")


class Screen:
    """Reads single pixels of the root window straight from the X server."""

    def __init__(self):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the display")
        self.root = x11.XDefaultRootWindow(self.display)
        self.centre = (x11.XDisplayWidth(self.display, 0) // 2,
                       x11.XDisplayHeight(self.display, 0) // 2)

    def centre_colour(self):
        image = self.x11.XGetImage(self.display, self.root, self.centre[0], self.centre[1], 1, 1,
                                   0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            return None
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def tree(pid):
    """The process and all its descendants."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(c for c, pp in parents.items() if pp == p)
    return found


def memory_kib(pid, exclude):
    """Summed RSS and PSS of the tree, in KiB."""
    rss = pss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/cmdline", "rb") as f:
                if exclude and exclude in f.read():
                    continue
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def run_once(screen, command, env, application, timeout=30):
    """One start of the program: its milestones in ms from the start, its trace and memory."""
    home = tempfile.mkdtemp(prefix="orvantine-bench-")
    env = dict(env, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    start = time.monotonic() * 1000
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen, trace = {}, []
    lines = []

    def read():
        for raw in proc.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            lines.append(line)
            now = time.monotonic() * 1000
            if application:
                m = TRACE.search(line)
                if m:
                    at = float(m.group(1)) - start
                    # The shell's tray icon has an id made at run time.
                    what = re.sub(r"tray icon \d+-\d+", "tray icon (shell's)", m.group(2))
                    trace.append((what, at))
                    if m.group(2) == "window main mapped":
                        seen.setdefault("mapped", at)
                    elif m.group(2) == "window main: page load finished":
                        seen.setdefault("loaded", at)
            else:
                m = BARE_MAPPED.search(line)
                if m:
                    seen.setdefault("mapped", float(m.group(1)) - start)
                elif "page load finished" in line:
                    seen.setdefault("loaded", now - start)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        if "painted" not in seen and screen.centre_colour() == PAGE_COLOUR:
            seen["painted"] = time.monotonic() * 1000 - start
        if len(seen) == 3:
            break
        time.sleep(0.001)
    result = None
    if len(seen) == 3:
        time.sleep(0.5)
        rss, pss = memory_kib(proc.pid, b"bun-server")
        result = dict(seen, rss=rss / 1024, pss=pss / 1024, trace=trace)
    pids = tree(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for p in pids[1:]:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    reader.join(2)
    shutil.rmtree(home, ignore_errors=True)
    if result is None:
        tail = "\n".join(lines[-15:])
        raise RuntimeError(f"{command[0]} did not reach every milestone: {seen}\n{tail}")
    return result


def quartiles(values):
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[1], q[2]


def spread(values, fmt):
    lo, mid, hi = quartiles(values)
    return (f"{fmt.format(mid)} [{fmt.format(min(values))} | {fmt.format(lo)}-{fmt.format(hi)} "
            f"| {fmt.format(max(values))}]")


def report(rounds, results, slow_ms, trace):
    print(f"start-up benchmark: {rounds} interleaved rounds; medians in ms from the program's "
          "start, [lowest | quartiles | highest]")
    for setting, runs in results.items():
        print(f"\n== {setting}")
        print(f"{'':10}{'mapped':>10}{'painted':>10}{'loaded':>10}{'PSS MiB':>10}"
              f"{'paint-map':>11}")
        for name in ("bare", "hidden", "instant", "slow"):
            row = runs[name]
            cells = [statistics.median(r[k] for r in row) for k in ("mapped", "painted", "loaded",
                                                                   "pss")]
            after_map = statistics.median(r["painted"] - r["mapped"] for r in row)
            print(f"{name:10}" + "".join(f"{c:10.1f}" for c in cells) + f"{after_map:11.1f}")
        bare = runs["bare"]
        for name in ("hidden", "instant", "slow"):
            for key in ("mapped", "painted", "loaded"):
                ratios = [a[key] / b[key] for a, b in zip(runs[name], bare)]
                extra = [a[key] - b[key] for a, b in zip(runs[name], bare)]
                print(f"{name:8}{key:8} ratio {spread(ratios, '{:.2f}')}   "
                      f"difference ms {spread(extra, '{:.0f}')}")
        for name in ("instant", "slow"):
            row = runs[name]
            failed_load = sum(any(w == "window main: page load failed" for w, _ in r["trace"])
                              for r in row)
            late = sum(any(w.startswith("GET ") and w.endswith(" failed") for w, _ in r["trace"])
                       for r in row)
            print(f"{name}: the hidden window's first load failed in {failed_load} of {len(row)} "
                  f"runs; the poll's first attempt failed in {late}")
        # A poll that asks at once can beat the stand-in to its port and then pauses 500 ms: the
        # runs without that miss show what the application itself costs.
        hit = [(a, b) for a, b in zip(runs["instant"], bare)
               if not any(w.startswith("GET ") and w.endswith(" failed") for w, _ in a["trace"])]
        if hit and len(hit) < len(bare):
            for key in ("mapped", "painted"):
                ratios = [a[key] / b[key] for a, b in hit]
                print(f"instant {key:8} ratio {spread(ratios, '{:.2f}')}   in the {len(hit)} runs "
                      "whose first poll attempt was answered")
        print(f"goals: instant mapped <= 1.10x, instant painted <= 1.02x, slow ({slow_ms} ms) "
              f"painted <= bare + {POLL_PAUSE_MS} ms")
        if trace:
            print("start-up trace of 'instant' (median ms from the start, first occurrence):")
            marks = {}
            order = []
            for r in runs["instant"]:
                first = {}
                for what, at in r["trace"]:
                    first.setdefault(what, at)
                for what, at in first.items():
                    if what not in marks:
                        marks[what] = []
                        order.append(what)
                    marks[what].append(at)
            count = len(runs["instant"])
            for what in sorted(order, key=lambda w: statistics.median(marks[w])):
                seen = "" if len(marks[what]) == count else f"  (in {len(marks[what])} runs)"
                print(f"  {statistics.median(marks[what]):8.1f}  {what}{seen}")


def bench(args):
    screen = Screen()
    # Only the start-up milestones: further debug records would cost the application time the bare
    # window does not spend.
    base = dict(os.environ, ORVANTINE_LOG="info,fw::startup=debug")
    app = [os.path.join(args.bin_dir, "orvantine")]
    bare = [os.path.join(args.bin_dir, "bare_window"), URL]
    server = os.path.join(args.bin_dir, "binaries", "bun-server")
    settings = {"compositing": {}, "no compositing": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}}
    programs = ["bare", "hidden", "instant", "slow"]
    results = {s: {p: [] for p in programs} for s in settings}
    for n in range(args.rounds):
        for setting, extra in settings.items():
            env = dict(base, **extra)
            turn = n % len(programs)
            for name in programs[turn:] + programs[:turn]:
                if name in ("bare", "hidden"):
                    standin = subprocess.Popen([server], env=dict(env, PORT="3579"),
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    try:
                        time.sleep(0.2)
                        command = bare + ([str(args.hidden_ms)] if name == "hidden" else [])
                        results[setting][name].append(run_once(screen, command, env, False))
                    finally:
                        standin.terminate()
                        standin.wait()
                else:
                    delay = "0" if name == "instant" else str(args.slow_ms)
                    run_env = dict(env, STANDIN_MODE="ready", STANDIN_DELAY_MS=delay)
                    results[setting][name].append(run_once(screen, app, run_env, True))
        print(f"round {n + 1} of {args.rounds} done", file=sys.stderr, flush=True)
    report(args.rounds, results, args.slow_ms, args.trace)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--slow-ms", type=int, default=100)
    parser.add_argument("--hidden-ms", type=int, default=300)
    parser.add_argument("--trace", action="store_true")
    parser.add_argument("--bin-dir", default=os.path.join(HERE, "..", "..", "build", "bin"))
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("ORVANTINE_BENCH_INNER"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--",
                   sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
        sys.exit(subprocess.run(command, env=dict(os.environ, ORVANTINE_BENCH_INNER="1"),
                                stderr=subprocess.DEVNULL).returncode)
    bench(args)


if __name__ == "__main__":
    main()
