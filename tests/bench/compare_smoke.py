#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A short run of bench/compare.py, timing nothing that is checked: on a
1 MiB file, one round, it must end with status 0, print a row with a ratio
for every condition it was asked for and the command that reruns that
condition, name the kernel of every row (the one-cpu condition's second row
with AVX2 forced, so no AVX-512 kernel), and leave nothing behind in the
folder it was given.  (The flushed-disk and Wine conditions are left to
real runs: they need root and Wine.)

    compare_smoke.py COMPARE_PY QUORVEX PEAK_RUN QUORVEX_AVX2 KERNEL_RUN KERNEL_RUN_AVX2
"""
import os
import re
import subprocess
import sys
import tempfile

CONDITIONS = ["idle", "peers", "memory", "small", "one-cpu", "busy-two", "busy-all"]


def main():
    script, exe, peak_run, avx2_exe, kernel_run, kernel_run_avx2 = sys.argv[1:7]
    problems = []
    with tempfile.TemporaryDirectory(prefix="compare-smoke-") as folder:
        argv = [sys.executable, script, "--exe", exe, "--peak-run", peak_run, "--dir", folder,
                "--mib", "1", "--rounds", "1", "--memory-runs", "1",
                "--avx2-exe", avx2_exe, "--kernel-run", kernel_run,
                "--kernel-run-avx2", kernel_run_avx2, "--only", ",".join(CONDITIONS)]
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
        kernels = r"(scalar|ssse3-nibble|avx2-nibble|avx512-vbmi)"
        rows = [line for line in text.splitlines()
                if re.match(r"^(%s) .*: (met|NOT met)$" % "|".join(CONDITIONS), line)]
        unnamed = [row for row in rows if not re.search(r" %s +\d" % kernels, row)]
        if unnamed:
            problems.append("rows that name no kernel: %s" % unnamed)
        forced = [row for row in rows if row.startswith("one-cpu ") and "AVX2 forced" in row]
        if len(forced) != 1 or "avx512" in forced[0]:
            problems.append("not one one-cpu row with AVX2 forced and no AVX-512 kernel: %s"
                            % forced)
        left = os.listdir(folder)
        if left:
            problems.append("left behind in --dir: %s" % left)
    for problem in problems:
        print("FAILED " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
