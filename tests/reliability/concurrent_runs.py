#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Two runs on one file at once.

One must end with status 3 and "Can't open the input file for writing."
and touch nothing; the other swaps the file exactly once.  First with the
second run started, through a symlink to the file, while the first is seen
(in /proc/locks) to hold it; then with both started together.
"""
import fcntl
import os
import signal
import struct
import subprocess
import sys
import time

from qvtest.reliability import BANNER, CANT_OPEN, done, involution, options, run, scratch, skip, translation

SIZE = 64 << 20
TOGETHER = 3  # rounds of two runs started at the same moment


def start(exe, args, cwd):
    # A run that gets stopped has a session of its own: in a process group
    # that whatever started the tests left orphaned, an exiting member makes
    # the kernel hang up every member of a group with a stopped one.
    return subprocess.Popen([exe] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)


def holds_lock(pid, inode):
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            # "1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"
            if len(fields) > 5 and fields[1] == "FLOCK" and fields[4] == str(pid) \
                    and fields[5].rsplit(":", 1)[-1] == str(inode):
                return True
    return False


def finish(proc):
    out, err = proc.communicate(timeout=120)
    # The run turned away says why, and nothing else goes there.
    if err and err != b"quorvex: big.dat: in use by another program\n":
        raise AssertionError("wrote to stderr: %r" % err[:200])
    return proc.returncode, out


def main():
    opts = options()
    if not os.path.exists("/proc/locks"):
        skip("no /proc/locks to see the first run hold the file")
    folder = scratch(2 * SIZE, prefer_memory=False)
    if folder is None:
        skip("no room for a %d MiB file" % (SIZE >> 20))
    table = involution()
    to, _ = translation(table)
    path = os.path.join(folder, "big.dat")
    with open(os.path.join(folder, "t.cxm"), "wb") as f:
        f.write(table)
    state = os.urandom(SIZE)
    with open(path, "wb") as f:
        f.write(state)
    inode = os.stat(path).st_ino
    os.symlink("big.dat", os.path.join(folder, "link.dat"))
    args = ["big.dat", "t.cxm"]
    winner, loser = (0, BANNER + done(SIZE)), (3, BANNER + CANT_OPEN)
    failures = 0
    try:
        rounds = [("second run through a symlink while the first holds the file", False)]
        rounds += [("two runs started together, round %d" % n, True) for n in range(1, TOGETHER + 1)]
        for name, together in rounds:
            problems = []
            first = start(opts.exe, args, folder)
            if together:
                second = start(opts.exe, args, folder)
                results = sorted([finish(first), finish(second)])
            else:
                # Let go half a millisecond at a time until it is seen to hold
                # the file, and held still there, so that the second run meets
                # it however fast either is.
                first.send_signal(signal.SIGSTOP)
                deadline = time.monotonic() + 30
                while not holds_lock(first.pid, inode) and first.poll() is None \
                        and time.monotonic() < deadline:
                    first.send_signal(signal.SIGCONT)
                    time.sleep(0.0005)
                    first.send_signal(signal.SIGSTOP)
                if first.poll() is not None or not holds_lock(first.pid, inode):
                    problems.append("the first run was never seen holding the file")
                second = run(opts.exe, ["link.dat", "t.cxm"], cwd=folder)
                if first.poll() is not None:
                    problems.append("the first run ended before the second did; no overlap")
                first.send_signal(signal.SIGCONT)
                results = sorted([finish(first), second])
            if results != [winner, loser]:
                problems.append("ended with %r" % (results,))
            with open(path, "rb") as f:
                now = f.read()
            state = state.translate(to)
            if now != state:
                problems.append("the file is not the previous one swapped exactly once")
                state = now
            print("%-6s %s" % ("ok" if not problems else "FAILED", name))
            for problem in problems:
                print("         " + problem)
            failures += bool(problems)
        # Another program holding a lock of the other kinds on the file: an
        # fcntl record lock (as lockf takes) or an open-file-description lock.
        locks = [("lockf", fcntl.F_SETLK)]
        if hasattr(fcntl, "F_OFD_SETLK"):
            locks.append(("open-file-description lock", fcntl.F_OFD_SETLK))
        for kind, command in locks:
            with open(path, "r+b") as held:
                fcntl.fcntl(held, command, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
                status, out, err = run(opts.exe, args, cwd=folder, with_stderr=True)
            problems = []
            if (status, out) != loser:
                problems.append("ended with %r" % ((status, out),))
            if err != b"quorvex: big.dat: in use by another program\n":
                problems.append("reason line %r" % err)
            with open(path, "rb") as f:
                if f.read() != state:
                    problems.append("the file changed")
            print("%-6s %s held by another program" % ("ok" if not problems else "FAILED", kind))
            for problem in problems:
                print("         " + problem)
            failures += bool(problems)
        total = len(rounds) + len(locks)
        print("%d passed, %d failed" % (total - failures, failures))
        return 1 if failures else 0
    finally:
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    sys.exit(main())
