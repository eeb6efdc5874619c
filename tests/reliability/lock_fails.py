#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Locking the input fails: flock or the open-file-description lock made to
report an error through the POSIX layer's table of system calls, in the
tool's test copy (posix_faults.cpp).  Only a lock another program holds (flock's EWOULDBLOCK, the
other lock's EAGAIN or EACCES, or a real flock held here) means "in use by
another program"; any other error (no locks left, an I/O error) is told in
the system's words.  Either way the run ends with status 3 and "Can't open
the input file for writing." and leaves the file alone.
"""
import errno
import fcntl
import os
import shutil
import sys
import tempfile

from qvtest import texts
from qvtest.reliability import BANNER, CANT_OPEN, options, report, run

TABLE = b"ab"
IN_USE = texts.WORDS["InUse"]

# (name, variables for the test copy, whether the test holds a flock, reason)
CASES = [
    ("flock out of locks", {"LOCK_FAILS_FLOCK": errno.ENOLCK}, False, os.strerror(errno.ENOLCK)),
    ("flock I/O error", {"LOCK_FAILS_FLOCK": errno.EIO}, False, os.strerror(errno.EIO)),
    ("flock held elsewhere", {"LOCK_FAILS_FLOCK": errno.EWOULDBLOCK}, False, IN_USE),
    ("open-file-description lock I/O error", {"LOCK_FAILS_OFD": errno.EIO}, False,
     os.strerror(errno.EIO)),
    ("open-file-description lock out of locks", {"LOCK_FAILS_OFD": errno.ENOLCK}, False,
     os.strerror(errno.ENOLCK)),
    ("open-file-description lock held elsewhere (EAGAIN)", {"LOCK_FAILS_OFD": errno.EAGAIN}, False,
     IN_USE),
    ("open-file-description lock held elsewhere (EACCES)", {"LOCK_FAILS_OFD": errno.EACCES}, False,
     IN_USE),
    ("a real flock held by another program", {}, True, IN_USE),
]


def main():
    opts = options()
    work = tempfile.mkdtemp(prefix="quorvex-locks-")
    try:
        path, table, mark = (os.path.join(work, n) for n in ("in.dat", "t.cxm", "refused"))
        original = b"abcba" * 1000
        with open(path, "wb") as f:
            f.write(original)
        with open(table, "wb") as f:
            f.write(TABLE)
        problems = []
        for name, variables, hold, reason in CASES:
            if os.path.exists(mark):
                os.remove(mark)
            env = dict(os.environ, LOCK_FAILS_MARK=mark, **{k: str(v) for k, v in variables.items()})
            with open(path, "rb") as held:
                if hold:
                    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                status, out, err = run(opts.exe, [path, table], env=env, with_stderr=True)
            if status != 3 or out != BANNER + CANT_OPEN:
                problems.append("%s: status %r, printed %r" % (name, status, out))
            want = ("quorvex: %s: %s\n" % (path, reason)).encode()
            if err != want:
                problems.append("%s: wrote %r to standard error, expected %r" % (name, err, want))
            if os.path.exists(mark) != bool(variables):
                problems.append("%s: the test copy did %srefuse a lock" % (name, "not " if variables else ""))
            with open(path, "rb") as f:
                if f.read() != original:
                    problems.append("%s: the file changed" % name)
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
