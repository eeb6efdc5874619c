#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs whose standard streams are not what a terminal gives.

Started with descriptors 0, 1 and 2 closed in turn, the tool must not take
the table or the input file for its standard output: the input file ends
up holding exactly its swapped bytes, whatever the run's outcome.  And a
reader of the output that has gone away costs the closing message, never the
status: the run still ends with 0 after rewriting the whole file.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from qvtest.reliability import BANNER, done, involution, options, part_not_run, report, translation

SIZE = 3 * (64 << 10) + 5  # a few chunks, the last one short


def closing(fds):
    """A preexec_fn that closes the given descriptors in the child."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


def fake_null_device(exe, work, path, table, original):
    unshare = shutil.which("unshare")
    if unshare is None or os.geteuid() != 0:
        return part_not_run("no root or no unshare here: the file over /dev/null is not tried")
    fake = os.path.join(work, "fake-null")
    with open(fake, "wb"):
        pass
    with open(path, "wb") as f:
        f.write(original)
    script = 'mount --bind "$1" /dev/null && exec "$2" "$3" "$4" >&-'
    done_run = subprocess.run([unshare, "-m", "--propagation", "private", "sh", "-c", script, "sh",
                               fake, exe, path, table], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=60)
    problems = []
    if b"mount" in done_run.stderr:
        return part_not_run("cannot bind-mount here: %r" % done_run.stderr[:200])
    if done_run.returncode != 1:
        problems.append("file over /dev/null: status %r, expected 1" % done_run.returncode)
    with open(fake, "rb") as f:
        if f.read() != b"":
            problems.append("file over /dev/null received the text")
    with open(path, "rb") as f:
        if f.read() != original:
            problems.append("file over /dev/null: the input was changed")
    return problems


def main():
    opts = options()
    work = tempfile.mkdtemp(prefix="quorvex-streams-")
    problems = []
    try:
        original = os.urandom(SIZE)
        swapped = original.translate(translation(involution())[0])
        table = os.path.join(work, "t.cxm")
        with open(table, "wb") as f:
            f.write(involution())
        path = os.path.join(work, "in.dat")

        # (closed descriptors, input bytes, expected status, expected bytes)
        cases = [
            ((1,), original, 0, swapped),
            ((1, 2), original, 0, swapped),
            ((0, 1, 2), original, 0, swapped),
            ((0,), original, 0, swapped),
            ((1,), b"", 4, b""),
        ]
        for fds, before, status, after in cases:
            with open(path, "wb") as f:
                f.write(before)
            got = subprocess.run([opts.exe, path, table], preexec_fn=closing(fds),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 close_fds=True, timeout=60).returncode
            with open(path, "rb") as f:
                now = f.read()
            name = "closed %s, %d bytes" % (fds, len(before))
            if got != status:
                problems.append("%s: status %r, expected %r" % (name, got, status))
            if now != after:
                problems.append("%s: input holds %d bytes (%r at its end), expected its %d swapped bytes"
                                % (name, len(now), now[-40:], len(after)))

        # A closed standard output gets the null device, and only the real
        # one: a plain file put over /dev/null (bind-mounted, as root in a
        # mount namespace of its own) must not receive the text.
        problems += fake_null_device(opts.exe, work, path, table, original)

        # The output's reader is gone before the run starts: every write to
        # standard output fails, the run's status stays its own.
        with open(path, "wb") as f:
            f.write(original)
        read_end, write_end = os.pipe()
        os.close(read_end)
        got = subprocess.run([opts.exe, path, table], stdout=write_end, timeout=60).returncode
        os.close(write_end)
        with open(path, "rb") as f:
            now = f.read()
        if got != 0:
            problems.append("closed pipe: status %r, expected 0" % got)
        if now != swapped:
            problems.append("closed pipe: input not fully swapped")

        # Under pipefail in a shell, as scripts run it.
        with open(path, "wb") as f:
            f.write(original)
        shell = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" "$1" "$2" | true; echo "status $?"',
                                opts.exe, path, table], stdout=subprocess.PIPE, timeout=60)
        if shell.stdout.strip() != b"status 0":
            problems.append("pipefail: %r, expected status 0" % shell.stdout)
        # The whole text still goes to a reader that stays.
        with open(path, "wb") as f:
            f.write(original)
        kept = subprocess.run([opts.exe, path, table], stdout=subprocess.PIPE, timeout=60)
        if kept.stdout != BANNER + done(SIZE):
            problems.append("a staying reader got %r" % kept.stdout)
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
