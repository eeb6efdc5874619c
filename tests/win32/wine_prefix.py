#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Makes the Wine prefix that the tests of the Windows build share (once per
test run; the first start takes several seconds), then checks that Wine
starts a 32-bit console program in it.  Fails with a clear message, never
skips, when Wine is missing or cannot run 32-bit programs."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import runners_wine  # noqa: E402


def run_logged(command, env, timeout):
    """Runs with output to a file: Wine's server, started here, inherits it
    and must not hold a pipe of ours open."""
    with tempfile.TemporaryFile() as log:
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                              stderr=log, timeout=timeout)
        log.seek(0)
        return done.returncode, log.read().decode("utf-8", "replace").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--probe", required=True,
                        help="a 32-bit console program that prints its usage and ends with status 2")
    options = parser.parse_args()
    if not os.environ.get("WINEPREFIX"):
        raise SystemExit("WINEPREFIX is not set")
    wine, env = runners_wine.wine_command(), runners_wine.wine_env()
    print("wine: %s" % wine)
    status, log = run_logged([wine, "--version"], env, 60)
    print("version: %s" % log)

    status, log = run_logged([wine, "wineboot", "--init"], env, 280)
    if status != 0:
        raise SystemExit("Wine could not set up the prefix %s (status %d):\n%s" % (
            env["WINEPREFIX"], status, log))
    status, log = run_logged([wine, options.probe], env, 120)
    if status != 2 or "usage" not in log:
        raise SystemExit("Wine cannot run the 32-bit program %s (status %d; is wine32:i386 "
                         "installed?):\n%s" % (options.probe, status, log))
    print("prefix ready: %s" % env["WINEPREFIX"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
