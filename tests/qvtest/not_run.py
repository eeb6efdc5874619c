# SPDX-License-Identifier: MIT
"""The one rule for what cannot run here: it says why and is skipped, but
under CI=true, where everything the suite needs is meant to be present, it
fails instead.

Python drivers call skip() or part_not_run(); shell scripts run this file:

    python3 tests/qvtest/not_run.py REASON          skip: exits 77 (1 under CI=true)
    python3 tests/qvtest/not_run.py --note REASON   a part not run: 0 (1 under CI=true)
"""
import os
import shutil
import sys

SKIPPED = 77  # the SKIP_RETURN_CODE every test is registered with


def _under_ci():
    return os.environ.get("CI") == "true"


def skip(reason):
    """Ends a test that cannot run here: skipped (77), or failed under
    CI=true."""
    if _under_ci():
        print("FAILED: cannot run here, and CI=true: " + reason)
        sys.exit(1)
    print("SKIPPED: " + reason)
    sys.exit(SKIPPED)


def part_not_run(reason):
    """A part of a test that cannot run here: a note, and the test goes on
    without it.  Under CI=true it is a failure: the returned list holds the
    problem for the test to report (else it is empty)."""
    if _under_ci():
        return ["cannot run here, and CI=true: " + reason]
    print("note   " + reason)
    return []


def need_tools(needs):
    """Skips the test (see skip) unless every program of `needs`, given as
    "program:Debian package", is found on PATH; the reason names the
    packages to install."""
    missing = [n.split(":", 1) for n in needs if shutil.which(n.split(":", 1)[0]) is None]
    if missing:
        packages = sorted({package for _, package in missing})
        skip("needs Debian's %s (%s not found)" % (
            " ".join(packages), ", ".join(program for program, _ in missing)))


def main(argv):
    if len(argv) == 2 and argv[0] == "--note":
        problems = part_not_run(argv[1])
        for problem in problems:
            print("FAILED: " + problem)
        return 1 if problems else 0
    if len(argv) == 1 and not argv[0].startswith("--"):
        skip(argv[0])
    print("usage: not_run.py REASON | not_run.py --note REASON", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
