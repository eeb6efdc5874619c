#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sets up and removes the Wine surroundings that the tests of the Windows
build share.

--setup makes a fresh folder (QUORVEX_WINE_RUN) holding the Wine prefix, a
home folder and a temporary folder of its own (WINEPREFIX, HOME and TMPDIR
point there, so Wine leaves nothing in the user's home or in /tmp; its menu
builder is disabled through WINEDLLOVERRIDES), makes the prefix, checks that
Wine starts a 32-bit console program in it and that the system runs under
the ANSI code page 1252, the one the tests of names in other scripts need.
Fails with a clear message, never skips, when Wine is missing or cannot run
32-bit programs.

--cleanup stops the prefix's Wine server and removes the whole folder.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from qvtest import runners_wine

ANSI_CODE_PAGE = "1252"


def run_logged(command, env, timeout):
    """Runs with output to a file: Wine's server, started here, inherits it
    and must not hold a pipe of ours open."""
    with tempfile.TemporaryFile() as log:
        done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                              stderr=log, timeout=timeout)
        log.seek(0)
        return done.returncode, log.read().decode("utf-8", "replace").strip()


def required(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit("%s is not set" % name)
    return value


def setup(probe):
    run = required("QUORVEX_WINE_RUN")
    folders = [required(n) for n in ("WINEPREFIX", "HOME", "TMPDIR")]
    for folder in folders:
        if not os.path.abspath(folder).startswith(os.path.abspath(run) + os.sep):
            raise SystemExit("%s lies outside %s" % (folder, run))
    shutil.rmtree(run, ignore_errors=True)
    for folder in folders:
        os.makedirs(folder)
    wine, env = runners_wine.wine_command(), runners_wine.wine_env()
    print("wine: %s" % wine)
    status, log = run_logged([wine, "--version"], env, 60)
    print("version: %s" % log)

    status, log = run_logged([wine, "wineboot", "--init"], env, 280)
    if status != 0:
        raise SystemExit("Wine could not set up the prefix %s (status %d):\n%s" % (
            env["WINEPREFIX"], status, log))
    status, log = run_logged([wine, probe], env, 120)
    if status != 2 or "usage" not in log:
        raise SystemExit("Wine cannot run the 32-bit program %s (status %d; is wine32:i386 "
                         "installed?):\n%s" % (probe, status, log))
    status, log = run_logged([wine, probe, "--acp"], env, 120)
    if status != 0 or log != ANSI_CODE_PAGE:
        raise SystemExit("Wine runs under ANSI code page %r, expected %s (status %d)" % (
            log, ANSI_CODE_PAGE, status))
    print("prefix ready: %s, ANSI code page %s" % (env["WINEPREFIX"], log))
    return 0


def cleanup():
    run = required("QUORVEX_WINE_RUN")
    if os.path.isdir(required("WINEPREFIX")):
        wineserver = shutil.which("wineserver")
        if wineserver:
            run_logged([wineserver, "-k"], runners_wine.wine_env(), 60)
    # The server's socket folder under TMPDIR may take a moment to go.
    for _ in range(20):
        shutil.rmtree(run, ignore_errors=True)
        if not os.path.exists(run):
            print("removed %s" % run)
            return 0
        time.sleep(0.5)
    raise SystemExit("could not remove %s" % run)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--setup", metavar="PROBE",
                        help="a 32-bit console program that prints its usage and ends with "
                             "status 2, and prints the ANSI code page with --acp")
    parser.add_argument("--cleanup", action="store_true")
    options = parser.parse_args()
    if options.cleanup:
        return cleanup()
    if not options.setup:
        parser.error("give --setup PROBE or --cleanup")
    return setup(options.setup)


if __name__ == "__main__":
    sys.exit(main())
