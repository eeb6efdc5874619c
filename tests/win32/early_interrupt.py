#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""SIGINT at a random moment of a run's first tenth of a second under Wine,
where the start-up of Wine and of the program lie: the run is started on a
console of its own (a new terminal), and the signal goes to the Wine process
0 to SPREAD ms after it was started.

Each run is counted by how it ended: its status, and whether it printed the
banner and the closing line.  A run that ends with status 0 must have printed
`Done` (it ended before the signal came); one stopped before that must never
end with status 0.  The counts are printed, so the script also measures what
Wine leaves open (--runs 80 for the figures in docs/platforms.md).  Now and then,
on a busy machine, Wine leaves a process that a SIGINT met in its first
tens of milliseconds hung before it printed anything: such a run is
counted and killed after the timeout (it wrote nothing); one that hangs
after printing fails.
"""
import argparse
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from layer_cases import BANNER, drain, start_on_console
from qvtest import runners_wine, texts
from qvtest.case_files import remove_tree
from qvtest.not_run import skip

DONE = (texts.DONE % 2).encode()


def one_run(wine, env, exe, work, delay, timeout):
    """(status, what it printed) of one run signalled `delay` s after its
    start; status None when it did not end."""
    with open(os.path.join(work, "in.dat"), "wb") as f:
        f.write(b"abc")
    with open(os.path.join(work, "err.txt"), "wb") as err:
        child, leader = start_on_console(wine, env, [exe, "in.dat", "t.cxm"], work, err)
    try:
        time.sleep(delay)
        try:
            os.kill(child.pid, signal.SIGINT)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + timeout
        status = None
        while status is None and time.monotonic() < deadline:
            drain(leader)
            try:
                status = child.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                pass
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        out = child.stdout.read()
        child.stdout.close()
        drain(leader)
        os.close(leader)
    return status, out


def kind(status, out):
    said = "Done" if DONE in out else "banner" if out.startswith(BANNER) else \
        "nothing" if not out else "part of the banner"
    return "status %s, %s printed" % ("none (still running)" if status is None else status, said)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built quorvex.exe")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--spread", type=float, default=100, help="ms")
    parser.add_argument("--timeout", type=float, default=20, help="s for one run")
    options = parser.parse_args()
    exe = os.path.abspath(options.exe)
    try:
        os.close(os.openpty()[0])
    except OSError as e:
        skip("no terminal can be opened here (%s), and a console needs one" % e)
    if shutil.which("wine") is None:
        skip(runners_wine.WINE_MISSING)
    work = tempfile.mkdtemp(prefix="early-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    delays = collections.defaultdict(list)
    bad = []
    try:
        with open(os.path.join(work, "t.cxm"), "wb") as f:
            f.write(b"ab")
        # Its runs are stopped at any moment of Wine's start-up: a Wine
        # server of its own.
        with runners_wine.own_server(work) as own, \
                runners_wine.wine_session(own) as (wine, env):
            for _ in range(options.runs):
                delay = random.uniform(0, options.spread / 1000)
                status, out = one_run(wine, env, exe, work, delay, options.timeout)
                delays[kind(status, out)].append(delay * 1000)
                if status == 0 and DONE not in out:
                    bad.append("%.0f ms: %s: %r" % (delay * 1000, kind(status, out), out[-120:]))
                if status is None and out:
                    bad.append("%.0f ms: it printed and then never ended: %r" % (
                        delay * 1000, out[-120:]))
    finally:
        remove_tree(work)
    for name, at in sorted(delays.items()):
        print("%4d  %s (signalled at %.0f to %.0f ms)" % (len(at), name, min(at), max(at)))
    for line in bad:
        print("FAILED " + line)
    print("%d of %d runs ended with status 0 without Done, or hung after printing" % (
        len(bad), options.runs))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
