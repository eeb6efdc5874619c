# SPDX-License-Identifier: MIT
"""Helpers shared by the reliability tests: the tool's texts, a reference of
the exchange, scratch folders, runs of the built binary, visible skips."""
import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time

from qvtest import texts
from qvtest.as_root import as_root_prefix  # noqa: F401 (for the tests)
from qvtest.not_run import SKIPPED, part_not_run, skip  # noqa: F401 (for the tests)

BANNER = texts.printed(texts.BANNER)
CANT_OPEN = texts.printed([texts.INPUT_OPEN])
OVERWRITE_FAILED = texts.printed([texts.INPUT_WRITE])
READ_FAILED = texts.printed([texts.INPUT_READ])


def done(count):
    return texts.printed([texts.DONE % count])


def options(*extra):
    """--exe, plus the given (name, default) options."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    for name, default in extra:
        parser.add_argument(name, default=default, type=type(default))
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    return args


def translation(table):
    """The table file's bytes as a bytes.translate() map and the set of bytes
    a pair holds: the first pair that holds a byte decides."""
    to = list(range(256))
    hit = set()
    usable = table[:512]
    for k in range(0, len(usable) - 1, 2):
        x, y = usable[k], usable[k + 1]
        for b, other in ((x, y), (y, x)):
            if b not in hit:
                hit.add(b)
                to[b] = other
    return bytes(to), hit


def involution():
    """A table that changes every byte (b and b^0x80 swap) and undoes itself,
    so a swapped prefix shows exactly where the writes stopped."""
    return bytes(b for x in range(128) for b in (x, x ^ 0x80))


def scratch(need_bytes, prefer_memory=True):
    """A fresh folder with room for `need_bytes`: on /dev/shm when it (and
    free memory) can take them, else in the usual temporary folder.  None
    when neither can."""
    places = []
    if prefer_memory and os.path.isdir("/dev/shm"):
        places.append("/dev/shm")
    places.append(tempfile.gettempdir())
    for place in places:
        if shutil.disk_usage(place).free < need_bytes + (256 << 20):
            continue
        if place == "/dev/shm" and available_memory() < need_bytes + (2 << 30):
            continue
        return tempfile.mkdtemp(prefix="quorvex-rel-", dir=place)
    return None


def available_memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def run(exe, args, cwd=None, timeout=60, with_stderr=False, **kw):
    """One run; returns (status, stdout), or (status, stdout, stderr) with
    `with_stderr`.  Standard error may hold the one reason line after a
    failure; anything else there is a failure of the test."""
    if "input" not in kw:
        kw.setdefault("stdin", subprocess.DEVNULL)
    done_run = subprocess.run([exe] + args, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout, **kw)
    err = done_run.stderr
    # The one note that a run keeps no record of itself may come first.
    first, _, rest = err.partition(b"\n")
    checked = rest if b": no record can be kept here" in first else err
    if checked and (not checked.startswith(b"quorvex: ") or checked.count(b"\n") != 1 or
                not checked.endswith(b"\n") or done_run.returncode == 0):
        raise AssertionError("wrote to stderr: %r" % err[:200])
    if with_stderr:
        return done_run.returncode, done_run.stdout, err
    return done_run.returncode, done_run.stdout


def failed_write_problems(status, out):
    """What is wrong with a run that should have ended on a failed write."""
    problems = []
    if status != 5:
        problems.append("status %r, expected 5" % status)
    if out != BANNER + OVERWRITE_FAILED:
        problems.append("printed %r" % out)
    return problems


def report(problems):
    """Prints a one-check test's verdict; returns its exit status."""
    for problem in problems:
        print("FAILED " + problem)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


def split_point(now, old, new):
    """The offset p where `now` is new[:p] + old[p:] (the largest such p), or
    None when it is no such mix, or of another size."""
    if not (len(now) == len(old) == len(new)):
        return None
    p = 0
    for step in (1 << 20, 1 << 14, 1 << 8, 1):
        while p + step <= len(now) and now[p:p + step] == new[p:p + step]:
            p += step
    return p if now[p:] == old[p:] else None


def stop_mid_run(proc, path, original):
    """Lets the run go a millisecond at a time until its first chunk is
    rewritten and its last one is not, and leaves it stopped there.  False
    if it finished first."""
    proc.send_signal(signal.SIGSTOP)
    with open(path, "rb") as f:
        for _ in range(100000):
            f.seek(0)
            head = f.read(16)
            f.seek(-16, os.SEEK_END)
            tail = f.read(16)
            if head != original[:16]:
                return tail == original[-16:]
            proc.send_signal(signal.SIGCONT)
            time.sleep(0.001)
            proc.send_signal(signal.SIGSTOP)
            if proc.poll() is not None:
                return False
    return False


def cuts_at_random(rng, duration, cuts, budget, began, cut):
    """Cuts runs at random moments, 5 to 90% into a whole run's `duration`
    (not at the very edges: a kill as the tool ends cannot tell the host
    whether its run was done), until `cuts` runs were cut, with at most
    twice as many tries and no new one once `budget` seconds have passed
    since `began`.  `cut(delay)` gives (problems, note), or (None, seconds)
    for a run that ended before its cut: the time it took, which the next
    delays take (None keeps the one before).  Prints each verdict and the
    counts, the whole run before counted as one pass; returns the exit
    status."""
    failures = passes = tries = 0
    while failures + passes < cuts and tries < 2 * cuts:
        if time.monotonic() - began > budget:
            print("note   %d of %d cuts made: the time is up" % (failures + passes, cuts))
            break
        tries += 1
        delay = rng.uniform(0.05, 0.9) * duration
        problems, note = cut(delay)
        if problems is None:
            print("note   the run ended before the cut after %.2f s" % delay)
            duration = note or duration
            continue
        print("%-6s cut after %.2f s: %s" % ("ok" if not problems else "FAILED", delay, note))
        for problem in problems:
            print("         " + problem)
        failures += bool(problems)
        passes += not problems
    print("%d passed, %d failed" % (passes + 1, failures))
    if failures + passes == 0:
        print("FAILED no cut came during a run")
        return 1
    return 1 if failures else 0
