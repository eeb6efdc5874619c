#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs over a large file stopped by SIGKILL or SIGINT.

The tool installs no handler, so either signal ends it at once.  Afterwards
the file must have its old size and be exactly the swapped bytes up to some
offset followed by the original bytes.  A run that finished before its
signal must have swapped everything and said "Done".  Most signals come at
moments drawn from a fixed seed (--seed draws others); one of each kind
comes at a moment the test has seen to be mid-run: the run is let go in
steps of a millisecond, stopped in between, until part of the file is
rewritten.  After each cut, the same command typed again must finish the
file: the table applied exactly once, "Done", status 0, a line on standard
error that names the cut run, and no record left.
"""
import os
import random
import signal
import subprocess
import sys
import time

from qvtest.reliability import BANNER, done, involution, options, scratch, skip, split_point, stop_mid_run, translation

SIZE = 64 << 20
TRIALS = 12  # per signal


def start(exe, args, cwd):
    # A shell that ran us in the background may have left SIGINT ignored,
    # and an ignored signal stays ignored across exec.  A stopped run has a
    # session of its own: in a process group that whatever started the
    # tests left orphaned, an exiting member makes the kernel hang up every
    # member of a group with a stopped one.
    return subprocess.Popen([exe] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
                            start_new_session=True)


def record_left(path):
    """Whether the file still holds the record of a cut run."""
    try:
        os.getxattr(path, "user.quorvex.resume")
        return True
    except (OSError, AttributeError):
        return False


def main():
    opts = options(("--seed", 1))
    rng = random.Random(opts.seed)
    print("seed %d (rerun with --seed %d)" % (opts.seed, opts.seed))
    folder = scratch(2 * SIZE)
    if folder is None:
        skip("no room for a %d MiB file" % (SIZE >> 20))
    table = involution()
    to, _ = translation(table)
    original = rng.randbytes(SIZE)
    swapped = original.translate(to)
    path = os.path.join(folder, "big.dat")
    with open(os.path.join(folder, "t.cxm"), "wb") as f:
        f.write(table)
    args = ["big.dat", "t.cxm"]
    try:
        # How long a whole run takes here, to spread the signals over it.
        with open(path, "wb") as f:
            f.write(original)
        began = time.monotonic()
        proc = start(opts.exe, args, folder)
        out, err = proc.communicate(timeout=120)
        duration = time.monotonic() - began
        assert proc.returncode == 0 and out == BANNER + done(SIZE) and not err, (proc.returncode, out, err)
        print("a whole run over %d MiB takes %.3f s" % (SIZE >> 20, duration))

        failures = 0
        trials = [(signal.SIGKILL if n % 2 == 0 else signal.SIGINT, rng.uniform(0, duration * 1.1))
                  for n in range(2 * TRIALS)]
        trials += [(signal.SIGKILL, None), (signal.SIGINT, None)]
        for sig, delay in trials:
            with open(path, "wb") as f:
                f.write(original)
            proc = start(opts.exe, args, folder)
            if delay is None:
                seen_mid_run = stop_mid_run(proc, path, original)
                proc.send_signal(sig)
                proc.send_signal(signal.SIGCONT)
            else:
                time.sleep(delay)
                proc.send_signal(sig)
            out, err = proc.communicate(timeout=120)
            with open(path, "rb") as f:
                now = f.read()
            p = split_point(now, original, swapped)
            problems = []
            if err and proc.returncode != -sig:
                problems.append("stderr %r" % err[:200])
            if p is None:
                problems.append("the file is no swapped prefix followed by the original bytes")
            if proc.returncode == 0:
                if out != BANNER + done(SIZE) or p != SIZE:
                    problems.append("finished, but printed %r with %r bytes swapped" % (out, p))
            elif proc.returncode != -sig:
                problems.append("status %r" % proc.returncode)
            if delay is None and not (seen_mid_run and p is not None and 0 < p < SIZE):
                problems.append("a signal sent mid-run left %r bytes swapped" % p)
            # The same command again finishes a cut run: the table applied
            # once over the whole file, "Done", and no record left.
            if proc.returncode != 0:
                again = start(opts.exe, args, folder)
                out2, err2 = again.communicate(timeout=120)
                with open(path, "rb") as f:
                    now = f.read()
                if again.returncode != 0 or not out2.startswith(BANNER + b"Done, ") or now != swapped:
                    problems.append("run again: status %r, printed %r, the file %s" % (
                        again.returncode, out2[-80:], "swapped once" if now == swapped else "wrong"))
                if p and b"finishing a cut run" not in err2:
                    problems.append("run again: stderr %r names no cut run" % err2[:200])
                if os.path.exists(path + ".quorvex-resume") or record_left(path):
                    problems.append("run again: a record was left")
            when = "mid-run" if delay is None else "after %.3f s" % delay
            print("%-6s %-7s %s: status %d, swapped prefix %s bytes" % (
                "ok" if not problems else "FAILED", sig.name, when, proc.returncode, p))
            for problem in problems:
                print("         " + problem)
            failures += bool(problems)
        print("%d passed, %d failed" % (len(trials) - failures, failures))
        return 1 if failures else 0
    finally:
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    sys.exit(main())
