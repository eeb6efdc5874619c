#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A short run of bench/compare.py, timing nothing that is checked: on a
1 MiB file, one round, it must end with status 0, print a row with a ratio
for every condition it was asked for and the command that reruns that
condition, and leave nothing behind in the folder it was given.  (The
flushed-disk and Wine conditions are left to real runs: they need root and
Wine.)

    compare_smoke.py COMPARE_PY QUORVEX PEAK_RUN
"""
import os
import re
import subprocess
import sys
import tempfile

CONDITIONS = ["idle", "peers", "memory", "small", "one-cpu", "busy-two", "busy-all"]


def main():
    script, exe, peak_run = sys.argv[1:4]
    problems = []
    with tempfile.TemporaryDirectory(prefix="compare-smoke-") as folder:
        argv = [sys.executable, script, "--exe", exe, "--peak-run", peak_run, "--dir", folder,
                "--mib", "1", "--rounds", "1", "--memory-runs", "1",
                "--only", ",".join(CONDITIONS)]
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=240)
        except subprocess.TimeoutExpired:
            print("FAILED compare.py did not end within 240 s")
            return 1
        text = done.stdout.decode("utf-8", "replace")
        print(text)
        if done.returncode != 0:
            problems.append("status %d" % done.returncode)
        for condition in CONDITIONS:
            row = re.compile(r"^%s +.* \d+\.\d\d  [<=]+ [\d.]+.*: (met|NOT met)$"
                             % re.escape(condition), re.M)
            if not row.search(text):
                problems.append("no row with a ratio and a goal for %s" % condition)
            rerun = re.compile(r"^ +%s +PYTHONPATH=tests bench/compare\.py .*--only %s$"
                               % (re.escape(condition), re.escape(condition)), re.M)
            if not rerun.search(text):
                problems.append("no command that reruns %s" % condition)
        left = os.listdir(folder)
        if left:
            problems.append("left behind in --dir: %s" % left)
    for problem in problems:
        print("FAILED " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
