#!/usr/bin/env python3
"""Launch -> first frame, the client against a minimal Controls window, as ratios of medians.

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

BUDGET = 1.5


def launch(cmd, env):
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    proc.wait(timeout=30)
    if line.strip() != "frame":
        raise SystemExit(f"{' '.join(cmd)}: no frame reported")
    return elapsed * 1000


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
        for _ in range(rounds):
            for name, cmd in probes.items():
                times[name].append(launch(cmd, env))
    medians = {name: statistics.median(values) for name, values in times.items()}
    f = medians["floor"]
    print(f"startup: floor median {f:.1f} ms over {rounds} rounds")
    for name in ("default build", "extra-CA build"):
        c = medians[name]
        ratio = c / f
        verdict = "within budget" if ratio <= BUDGET else "OVER BUDGET"
        print(f"startup: {name}: client median {c:.1f} ms, ratio {ratio:.2f} (budget {BUDGET:.2f}) -> {verdict}")


if __name__ == "__main__":
    main()
