#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A short run of a benchmark program that passes only when the filter ran
something: the program must end with status 0 and report at least one
benchmark, every one of them named by the filter and none in error (a
filter that matches nothing ends with status 0 and an empty report).

    bench_smoke.py PROGRAM FILTER [MORE ARGUMENTS]
"""
import json
import re
import subprocess
import sys


def main():
    program, pattern, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    done = subprocess.run([program, "--benchmark_filter=" + pattern, "--benchmark_format=json"] + extra,
                          stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    problems = []
    if done.returncode != 0:
        problems.append("status %d" % done.returncode)
    try:
        report = done.stdout.decode("utf-8", "replace")
        ran = json.loads(report).get("benchmarks", []) if report.strip() else []
    except ValueError:
        ran = []
        problems.append("no JSON report: %r" % done.stdout[:200])
    if not ran:
        problems.append("no benchmark matches %r" % pattern)
    for bench in ran:
        print("%s: %s" % (bench.get("name"), bench.get("error_message", "ran")))
        if not re.search(pattern, bench.get("name", "")):
            problems.append("%s ran, which %r does not name" % (bench.get("name"), pattern))
        if bench.get("error_occurred"):
            problems.append("%s: %s" % (bench.get("name"), bench.get("error_message")))
    for problem in problems:
        print("FAILED " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
