#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An input larger than the file-size limit of the run (ulimit -f).

The system refuses writes past the limit; the run must end with status 5
and "Failed to overwrite the input file." like any other failed write, not
be killed by the signal the system sends, and the file must keep its size,
hold the swapped bytes up to the limit and the original bytes after it.  A
limit inside a chunk leaves that chunk rewritten in part, up to the limit.
"""
import os
import resource
import shutil
import sys
import tempfile

from common import failed_write_problems, involution, options, report, run, split_point, translation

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
            with open(path, "wb") as f:
                f.write(original)

            def limit_file_size():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            status, out = run(opts.exe, [path, table], preexec_fn=limit_file_size)
            with open(path, "rb") as f:
                now = f.read()
            p = split_point(now, original, swapped)
            problems += ["limit %d: %s" % (limit, x) for x in failed_write_problems(status, out)]
            if p != limit:
                problems.append("limit %d: swapped prefix %r, expected exactly the bytes below it" % (limit, p))
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
