#!/usr/bin/python3
"""Page bridge benchmark: round trips of a trivial command from the page in the application's
window, against a bare WebKitGTK script message handler that answers at once (the floor),
interleaved round by round. The same page times both: 10,000 calls one after another, then 1,000
in flight at once, then 100 calls one after another that each carry a 1 MiB argument; median, p99
and calls per second for each. The page clock steps in milliseconds, so one call's time in the
first part is the mean of a block of 20 calls; in the second, each call's time runs from the start
of the burst to its answer.

Ratios are paired by round (bridge / floor of the same round); the report gives their median with
[lowest | quartiles | highest].

Run it with a display, or let it start its own:
    tools/bench/bridge_bench.py [--rounds N] [--bin-dir build/bin]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages", "bridge")


def wait_for_line(path, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                for line in f:
                    if line.strip():
                        return json.loads(line)
        except OSError:
            pass
        time.sleep(0.1)
    return None


def run_once(bin_dir, road):
    home = tempfile.mkdtemp(prefix="orvantine-bench-")
    posts = os.path.join(home, "posts.txt")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", XDG_CONFIG_HOME=f"{home}/config",
               STANDIN_PAGES=PAGES, STANDIN_POSTS=posts)
    procs = []
    try:
        if road == "floor":
            procs.append(subprocess.Popen([os.path.join(bin_dir, "binaries", "bun-server")],
                                          env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
            time.sleep(0.3)
            command = [os.path.join(bin_dir, "bare_bridge"), "http://localhost:3579/"]
        else:
            # The application starts the stand-in itself, which inherits the page settings.
            command = [os.path.join(bin_dir, "orvantine")]
        procs.append(subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
        result = wait_for_line(posts, 300)
        if result is None:
            sys.exit(f"{road}: the page reported nothing")
        return result
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--bin-dir", default=os.path.join(HERE, "..", "..", "build", "bin"))
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "dbus-run-session", "--", sys.executable,
                               *sys.argv])

    results = {"floor": [], "bridge": []}
    for _ in range(args.rounds):
        for road in results:
            results[road].append(run_once(args.bin_dir, road))

    def summary(road, part, key):
        return statistics.median(r[part][key] for r in results[road])

    def paired(part):
        ratios = sorted(b[part]["median_us"] / max(f[part]["median_us"], 1e-9)
                        for b, f in zip(results["bridge"], results["floor"]))
        if len(ratios) < 2:
            return f"{ratios[0]:.2f}x"
        lo, mid, hi = statistics.quantiles(ratios, n=4, method="inclusive")
        return f"{mid:.2f}x [{ratios[0]:.2f} | {lo:.2f}-{hi:.2f} | {ratios[-1]:.2f}]"

    print(f"{args.rounds} interleaved rounds; medians over the rounds; timer step "
          f"{results['bridge'][0]['timer_resolution_us']:.0f} us")
    print(f"bridge command: {results['bridge'][0]['command']}")
    print(f"{'':38} {'median us':>10} {'p99 us':>10} {'calls/s':>10}")
    for part, title, goal in [("sequential", "10,000 one after another", 1.05),
                              ("in_flight", "1,000 in flight", 1.10),
                              ("large", "100 with a 1 MiB argument", None)]:
        for road in results:
            print(f"{road + ' ' + title:38} {summary(road, part, 'median_us'):10.1f} "
                  f"{summary(road, part, 'p99_us'):10.1f} "
                  f"{summary(road, part, 'calls_per_second'):10.0f}")
        target = f" (goal: at most {goal:.2f}x)" if goal else ""
        print(f"  bridge / floor, median of paired ratios: {paired(part)}{target}")


if __name__ == "__main__":
    main()
