#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A file shared by a group: a member who may write it but does not own it
runs the tool on it.  Chunks that nothing changes are left unwritten, so the
run moves the modification time itself, which only the owner may set on its
own; the run must still move it (to now, as a write would), flush, and end
as it would for the owner: status 0, "Done", every byte exchanged.

The run needs another user: the test, run as root, makes the file belong to
one user id and runs the tool as a second one in the file's group.  Run as
anyone else it is skipped.
"""
import os
import shutil
import sys
import tempfile
import time

from qvtest.as_root import reachable_by_others
from qvtest.reliability import BANNER, done, options, report, run, skip, translation

CHUNK = 64 << 10
TABLE = b"ab"
OWNER, MEMBER, GROUP = 4201, 4202, 4203  # ids of no one on the system
OLD = 978307200  # 2001-01-01


def main():
    opts = options()
    if os.geteuid() != 0:
        skip("running the tool as a user who does not own the file needs root")
    work = tempfile.mkdtemp(prefix="quorvex-shared-")
    try:
        os.chmod(work, 0o755)
        # Three chunks: the first and last hold "a" and "b", the middle one
        # neither, so it is left unwritten.
        original = b"ab" * (CHUNK // 2) + b"x" * CHUNK + b"ba" * 100
        path, table = os.path.join(work, "in.dat"), os.path.join(work, "t.cxm")
        with open(path, "wb") as f:
            f.write(original)
        with open(table, "wb") as f:
            f.write(TABLE)
        os.chown(path, OWNER, GROUP)
        os.chmod(path, 0o664)
        os.chmod(table, 0o644)
        os.utime(path, (OLD, OLD))
        # A copy of the program that the other user can reach: the build's
        # own may lie in a folder only its owner may enter (a checkout under
        # /root).
        if not reachable_by_others(work):
            skip("the other user cannot reach the temporary folder %s (set TMPDIR to a "
                 "folder every user may enter)" % work)
        exe = os.path.join(work, "quorvex")
        shutil.copy(opts.exe, exe)
        os.chmod(exe, 0o755)
        began = time.time()
        status, out, err = run(exe, [path, table], with_stderr=True, user=MEMBER, group=GROUP,
                               extra_groups=[])
        st = os.stat(path)
        problems = []
        count = sum(b in b"ab" for b in original)
        if status != 0 or out != BANNER + done(count) or err:
            problems.append("status %r, printed %r, %r on standard error" % (status, out, err))
        if st.st_mtime < began - 1:
            problems.append("the modification time did not move to the run's time")
        if (st.st_uid, st.st_gid) != (OWNER, GROUP):
            problems.append("the file changed hands")
        with open(path, "rb") as f:
            if f.read() != original.translate(translation(TABLE)[0]):
                problems.append("the file is not exchanged exactly")
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
