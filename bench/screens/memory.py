#!/usr/bin/env python3
"""Peak RSS with the main shell's Home tab shown, against the bare Controls window of the same run.

usage: memory.py SHELL_PROBE FLOOR_PROBE [ROUNDS]
The floor is the start-up bench's minimal window (it quits at its first frame). The shell starts
with the catalogue in its store file, written beforehand by a separate run of the probe, as a launch
after an earlier run finds it. Both run offscreen with a throw-away HOME; the figure is the median
peak RSS of each, as the kernel reports it for a finished child.
"""
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from run import offscreen_env  # noqa: E402  (the start-up bench's runner, next door)

# Budget per catalogue, as a ratio to the floor.
BUDGETS = {"small catalogue": 1.5, "250 countries / 40,000 servers": 2.0}


def peak_rss_kib(cmd, env):
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0 or not out.strip():
        raise SystemExit(f"{' '.join(cmd)}: failed ({proc.returncode})")
    return usage.ru_maxrss  # KiB on Linux


def main():
    shell, floor = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory() as home:
        env = offscreen_env(home)
        stores = {"small catalogue": [], "250 countries / 40,000 servers": ["250", "160"]}
        probes = {"floor": [floor]}
        for n, (name, size) in enumerate(stores.items()):
            store = os.path.join(home, f"store-{n}.json")
            subprocess.run([shell, "--prepare", store] + size, env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            probes[name] = [shell, store]
        rss = {name: [] for name in probes}
        for _ in range(rounds):
            for name, cmd in probes.items():
                rss[name].append(peak_rss_kib(cmd, env))
    medians = {name: statistics.median(values) for name, values in rss.items()}
    f = medians["floor"]
    print(f"memory: floor (bare Controls window) peak RSS {f / 1024:.1f} MiB, median of {rounds}")
    over = False
    for name, value in medians.items():
        if name == "floor":
            continue
        ratio = value / f
        budget = BUDGETS[name]
        verdict = "within budget" if ratio <= budget else "OVER BUDGET"
        over = over or ratio > budget
        print(f"memory: shell, {name}: peak RSS {value / 1024:.1f} MiB, ratio {ratio:.2f} "
              f"(budget {budget:.2f}) -> {verdict}")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
