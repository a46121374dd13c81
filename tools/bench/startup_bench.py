#!/usr/bin/python3
"""Start-up benchmark: the application against a bare GTK3 + WebKitGTK window loading the same
page, side by side in one run.

For each program and round: time from start to "window shown" and to "page load finished" (as
each program reports them on standard error), and the memory of the process tree (the program
and the web engine's processes; the stand-in server is not counted) a second after the load.

Run it with a display, or let it start its own:
    tools/bench/startup_bench.py [--rounds N] [--bin-dir build/bin]
"""

import argparse
import os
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
MARKS = {"shown": "window main shown", "loaded": "page load finished"}
BARE_MARKS = {"shown": "window shown", "loaded": "page load finished"}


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


def run_once(command, marks, env, exclude=None, timeout=30):
    home = tempfile.mkdtemp(prefix="orvantine-bench-")
    env = dict(env, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen = {}
    done = threading.Event()

    def read():
        for raw in proc.stderr:
            line = raw.decode(errors="replace")
            for key, text in marks.items():
                if key not in seen and text in line:
                    seen[key] = time.monotonic() - start
            if len(seen) == len(marks):
                done.set()
        done.set()

    threading.Thread(target=read, daemon=True).start()
    done.wait(timeout)
    result = None
    if len(seen) == len(marks):
        time.sleep(1.0)
        rss, pss = memory_kib(proc.pid, exclude)
        result = {"shown": seen["shown"], "loaded": seen["loaded"], "rss": rss, "pss": pss}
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
    shutil.rmtree(home, ignore_errors=True)
    if result is None:
        raise RuntimeError(f"{command[0]} did not report both milestones: {seen}")
    return result


def bench(args):
    env = dict(os.environ, ORVANTINE_LOG="info,fw=debug", STANDIN_MODE="ready")
    app = [os.path.join(args.bin_dir, "orvantine")]
    bare = [os.path.join(args.bin_dir, "bare_window"), URL]
    server = os.path.join(args.bin_dir, "binaries", "bun-server")
    results = {"orvantine": [], "bare": []}
    for _ in range(args.rounds):
        results["orvantine"].append(run_once(app, MARKS, env, exclude=b"bun-server"))
        # The bare window needs the page served by the stand-in on its own.
        standin = subprocess.Popen([server], env=dict(env, PORT="3579"),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.2)
            results["bare"].append(run_once(bare, BARE_MARKS, env))
        finally:
            standin.terminate()
            standin.wait()

    med = {name: {k: statistics.median(r[k] for r in runs) for k in runs[0]}
           for name, runs in results.items()}
    print(f"start-up benchmark, {args.rounds} rounds, medians")
    print(f"{'':34}{'orvantine':>12}{'bare':>12}{'ratio':>8}")
    rows = [("start -> window shown (ms)", "shown", 1000), ("start -> page load finished (ms)",
            "loaded", 1000), ("tree RSS (MiB)", "rss", 1 / 1024), ("tree PSS (MiB)", "pss", 1 / 1024)]
    for label, key, scale in rows:
        a, b = med["orvantine"][key] * scale, med["bare"][key] * scale
        print(f"{label:34}{a:12.1f}{b:12.1f}{a / b:8.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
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
