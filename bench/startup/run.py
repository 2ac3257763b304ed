#!/usr/bin/env python3
"""Launch -> first frame, the client against a minimal Controls window, as a ratio of medians.

usage: run.py CLIENT_PROBE FLOOR_PROBE [ROUNDS]
Both run offscreen with a throw-away HOME, alternating, so machine noise hits both alike.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

BUDGET = 1.5


def launch(cmd, env):
    start = time.perf_counter()
    proc = subprocess.Popen([cmd], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    proc.wait(timeout=30)
    if line.strip() != "frame":
        raise SystemExit(f"{cmd}: no frame reported")
    return elapsed * 1000


def main():
    client, floor = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 21
    with tempfile.TemporaryDirectory() as home:
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))
        env.pop("DISPLAY", None)
        # Warm the disk cache and the QML cache once for each.
        launch(client, env)
        launch(floor, env)
        times = {"client": [], "floor": []}
        for _ in range(rounds):
            times["client"].append(launch(client, env))
            times["floor"].append(launch(floor, env))
    c = statistics.median(times["client"])
    f = statistics.median(times["floor"])
    ratio = c / f
    print(f"startup: client median {c:.1f} ms, floor median {f:.1f} ms over {rounds} rounds")
    print(f"startup: ratio {ratio:.2f} (budget {BUDGET:.2f}) -> {'within budget' if ratio <= BUDGET else 'OVER BUDGET'}")


if __name__ == "__main__":
    main()
