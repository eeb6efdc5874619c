#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The progress line of a long run.

A run whose standard error is a terminal (a pseudo-terminal here) and that
lasts more than a second (it is stopped for a while mid-run) shows a line
there: percentage, bytes done of the total, rate, time left; redrawn in
place and blanked before the closing line, which standard output gets as
always.  The same run with standard error redirected to a file shows
nothing there.
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

from qvtest.reliability import BANNER, done, involution, options, report, scratch, skip, stop_mid_run

SIZE = 64 << 20
LINE = re.compile(rb"\r(\d+)%  [\d.]+ (B|KiB|MiB) of 64\.0 MiB  [\d.]+ (B|KiB|MiB|GiB)/s(  \d+:\d\d left)? *")


def long_run(exe, folder, stderr):
    """Starts a run, stops it mid-run for 1.5 s, lets it finish."""
    path = os.path.join(folder, "big.dat")
    original = os.urandom(SIZE)
    with open(path, "wb") as f:
        f.write(original)
    # A run that gets stopped has a session of its own: in a process group
    # that whatever started the tests left orphaned, an exiting member makes
    # the kernel hang up every member of a group with a stopped one.
    proc = subprocess.Popen([exe, "big.dat", "t.cxm"], cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=stderr, start_new_session=True)
    mid_run = stop_mid_run(proc, path, original)
    time.sleep(1.5)
    proc.send_signal(signal.SIGCONT)
    return proc, mid_run


def main():
    opts = options()
    folder = scratch(2 * SIZE)
    if folder is None:
        skip("no room for a %d MiB file" % (SIZE >> 20))
    problems = []
    try:
        with open(os.path.join(folder, "t.cxm"), "wb") as f:
            f.write(involution())
        master, slave = os.openpty()
        proc, mid_run = long_run(opts.exe, folder, slave)
        os.close(slave)
        shown = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                problems.append("the terminal got nothing for 60 s")
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the run closed its side
                break
            if not chunk:
                break
            shown += chunk
        out, _ = proc.communicate(timeout=60)
        os.close(master)
        if not mid_run:
            problems.append("the run was not caught mid-run")
        if proc.returncode != 0 or out != BANNER + done(SIZE):
            problems.append("terminal: status %r, printed %r" % (proc.returncode, out))
        lines = LINE.findall(shown)
        if not lines:
            problems.append("no progress line on the terminal: %r" % shown[:300])
        if b"\n" in shown:
            problems.append("the progress line ended a line: %r" % shown[:300])
        if not re.search(rb"\r +\r$", shown):
            problems.append("the last line was not blanked before the closing line: %r" % shown[-120:])
        print("terminal showed %d line(s), the last %r" % (len(lines), shown[-100:]))

        err_path = os.path.join(folder, "err.txt")
        with open(err_path, "wb") as err:
            proc, _ = long_run(opts.exe, folder, err)
            out, _ = proc.communicate(timeout=60)
        with open(err_path, "rb") as err:
            redirected = err.read()
        if proc.returncode != 0 or out != BANNER + done(SIZE) or redirected:
            problems.append("redirected: status %r, printed %r, standard error %r"
                            % (proc.returncode, out, redirected[:200]))
        return report(problems)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
