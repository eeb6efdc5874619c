#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The test command's summary, against stand-ins for cmake and ctest (the
ctest stand-in writes the JUnit report a real one would): each test that
did not run is named with its reason, the line the test printed for it or
what ctest says, and a passed test is not; under CI=true the preset fails,
and the reasons are still shown."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from qvtest.test_command import copy_test_command

STUB = """#!/bin/sh
if [ "$(basename "$0")" = ctest ]; then
    while [ $# -gt 0 ]; do
        [ "$1" = --output-junit ] && mkdir -p "$(dirname "$2")" && cp "%(report)s" "$2"
        shift
    done
fi
exit 0
"""

REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="solo" tests="3" failures="0" skipped="2">
  <testcase name="fine" classname="fine" status="run"><system-out>1 passed
</system-out></testcase>
  <testcase name="lacks_tool" classname="lacks_tool" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>checking the tools
SKIPPED: needs Debian's foo (bar not found)
</system-out></testcase>
  <testcase name="after_setup" classname="after_setup" status="notrun">
    <skipped message="Fixture dependency failed"/>
    <system-out>Failed test dependencies: setup</system-out></testcase>
</testsuite>
"""

# What the summary must list, and what it must not.
NOT_RUN = ["lacks_tool: needs Debian's foo (bar not found)",
           "after_setup: Fixture dependency failed (Failed test dependencies: setup)"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    problems = []
    work = tempfile.mkdtemp(prefix="test-command-summary-")
    try:
        tree = os.path.join(work, "tree")
        copy_test_command(options.source, tree)
        os.makedirs(os.path.join(tree, "tests", "packages"))
        open(os.path.join(tree, "tests", "packages", "solo.txt"), "w").close()
        report = os.path.join(work, "report.xml")
        with open(report, "w") as f:
            f.write(REPORT)
        stubs = os.path.join(work, "bin")
        os.makedirs(stubs)
        for tool in ("cmake", "ctest"):
            with open(os.path.join(stubs, tool), "w") as f:
                f.write(STUB % {"report": report})
            os.chmod(os.path.join(stubs, tool), 0o755)
        env = dict(os.environ, PATH=stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                   QUORVEX_PRESETS="solo", QUORVEX_NO_INSTALL="1")
        for ci, status in (("", 0), ("true", 1)):
            env["CI"] = ci
            done = subprocess.run(["bash", os.path.join(tree, "tests", "run_all.sh")], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=60)
            who = "CI=%s" % (ci or "(unset)")
            if done.returncode != status:
                problems.append("%s: status %d, expected %d; printed %r %r" % (
                    who, done.returncode, status, done.stdout[-500:], done.stderr[-500:]))
            _, _, summary = done.stdout.partition("=== summary")
            _, marker, listed = summary.partition("=== tests not run, and why\n")
            lines = [line.split(None, 1) for line in listed.splitlines()]
            want = [["solo", line] for line in NOT_RUN]
            if not marker or lines != want:
                problems.append("%s: the summary lists %r, expected %r" % (who, lines, want))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAILED " + problem)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
