#!/usr/bin/env python3
"""Launch -> first frame and peak RSS, the client against a minimal Controls window, as ratios of
medians.

usage: run.py CLIENT_PROBE FLOOR_PROBE [ROUNDS]
Measures the client twice: as built (default settings) and as a deployment that trusts an extra
CA (a throw-away CA made here with the openssl CLI, handed to the probe as a PEM file). All three
run offscreen with a throw-away HOME, interleaved, so machine noise hits them alike.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

FRAME_BUDGET = 1.2
RSS_BUDGET = 1.35


def launch(cmd, env):
    """Process start -> first frame in ms, and the process's peak RSS in KiB."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if line.strip() != "frame":
        raise SystemExit(f"{' '.join(cmd)}: no frame reported")
    return elapsed * 1000, usage.ru_maxrss


def offscreen_env(home):
    """The environment of a probe: offscreen, with `home` as a throw-away HOME and XDG folders."""
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    env.pop("DISPLAY", None)
    return env


def make_ca(folder):
    key = os.path.join(folder, "ca.key")
    pem = os.path.join(folder, "ca.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", pem, "-days", "2", "-subj", "/CN=startup bench CA"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return pem


def main():
    client, floor = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 21
    with tempfile.TemporaryDirectory() as home:
        env = offscreen_env(home)
        ca = make_ca(home)
        probes = {"default build": [client], "extra-CA build": [client, ca], "floor": [floor]}
        # Warm the disk cache and the QML cache once for each.
        for cmd in probes.values():
            launch(cmd, env)
        times = {name: [] for name in probes}
        peaks = {name: [] for name in probes}
        for _ in range(rounds):
            for name, cmd in probes.items():
                ms, rss = launch(cmd, env)
                times[name].append(ms)
                peaks[name].append(rss)
    frame = {name: statistics.median(values) for name, values in times.items()}
    rss = {name: statistics.median(values) for name, values in peaks.items()}
    print(f"startup: floor: first frame median {frame['floor']:.1f} ms, peak RSS median "
          f"{rss['floor'] / 1024:.1f} MiB over {rounds} rounds")
    over = False
    for name in ("default build", "extra-CA build"):
        for what, medians, budget, unit, scale in (("first frame", frame, FRAME_BUDGET, "ms", 1),
                                                  ("peak RSS", rss, RSS_BUDGET, "MiB", 1024)):
            ratio = medians[name] / medians["floor"]
            verdict = "within budget" if ratio <= budget else "OVER BUDGET"
            over |= ratio > budget
            print(f"startup: {name}: {what} median {medians[name] / scale:.1f} {unit}, ratio {ratio:.2f} "
                  f"(budget {budget:.2f}) -> {verdict}")
    return 1 if over else 0

if __name__ == "__main__":
    sys.exit(main())
