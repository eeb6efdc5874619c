#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An input larger than the file-size limit of the run (ulimit -f).

The system refuses writes past the limit; the run must end with status 5
and "Failed to overwrite the input file." like any other failed write, not
be killed by the signal the system sends, and the file must keep its size,
hold the swapped bytes up to the limit and the original bytes after it.
"""
import os
import resource
import shutil
import sys
import tempfile

from common import failed_write_problems, involution, options, report, run, split_point, translation

LIMIT = 256 << 10
SIZE = 1 << 20


def main():
    opts = options()
    work = tempfile.mkdtemp(prefix="quorvex-limit-")
    try:
        original = os.urandom(SIZE)
        path = os.path.join(work, "in.dat")
        with open(path, "wb") as f:
            f.write(original)
        table = os.path.join(work, "t.cxm")
        with open(table, "wb") as f:
            f.write(involution())
        swapped = original.translate(translation(involution())[0])

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))

        status, out = run(opts.exe, [path, table], preexec_fn=limit_file_size)
        with open(path, "rb") as f:
            now = f.read()
        p = split_point(now, original, swapped)
        problems = failed_write_problems(status, out)
        if p != LIMIT:
            problems.append("swapped prefix %r, expected exactly the %d bytes below the limit" % (p, LIMIT))
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
