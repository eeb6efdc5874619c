#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An input larger than the file-size limit of the run (ulimit -f).

The run is never killed by the signal the system sends for a write past the
limit, and the file keeps its size.  Write-backs through a mapping of the
file cannot extend it, so the limit (on growth) does not stop them: the run
ends with "Done" over a wholly rewritten file.  Where the system refuses the
write-backs past the limit instead (ordinary writes), the run ends with
status 5 and the swapped bytes exactly up to the limit, the original after
it; a limit inside a chunk leaves that chunk rewritten in part.
"""
import os
import resource
import shutil
import sys
import tempfile

from qvtest.reliability import failed_write_problems, involution, options, report, run, split_point, translation

CHUNK = 64 << 10  # the hosted builds' transfer buffer
LIMITS = [4 * CHUNK, 4 * CHUNK + 1000]  # on a chunk boundary, and inside one
SIZE = 1 << 20


def main():
    opts = options()
    work = tempfile.mkdtemp(prefix="quorvex-limit-")
    try:
        original = os.urandom(SIZE)
        path = os.path.join(work, "in.dat")
        table = os.path.join(work, "t.cxm")
        with open(table, "wb") as f:
            f.write(involution())
        swapped = original.translate(translation(involution())[0])

        problems = []
        for limit in LIMITS:
            if os.path.exists(path):  # a new file: no record of an earlier cut run
                os.unlink(path)
            with open(path, "wb") as f:
                f.write(original)

            def limit_file_size():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            status, out = run(opts.exe, [path, table], preexec_fn=limit_file_size)
            with open(path, "rb") as f:
                now = f.read()
            p = split_point(now, original, swapped)
            if status == 0 and now == swapped:
                continue
            problems += ["limit %d: %s" % (limit, x) for x in failed_write_problems(status, out)]
            if p != limit:
                problems.append("limit %d: swapped prefix %r, expected exactly the bytes below it" % (limit, p))
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
