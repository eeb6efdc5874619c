#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A run whose flush to stable storage fails (fsync made to report EIO by a
preloaded library): the bytes were all written, but the tool cannot know
they are safe, so it must end with status 5 and "Failed to overwrite the
input file." instead of "Done".  The file holds the swapped bytes at its
old size (nothing is rolled back).
"""
import argparse
import os
import shutil
import sys
import tempfile

from common import failed_write_problems, report, run, translation

TABLE = b"ab\x00\xff"
SIZE = 3 * (64 << 10) + 1234  # several chunks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--preload", required=True, help="the fsync_fails library")
    opts = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorvex-sync-")
    try:
        original = bytes((i * 7) % 256 for i in range(SIZE))
        path, table, mark = (os.path.join(work, n) for n in ("in.dat", "t.cxm", "loaded"))
        with open(path, "wb") as f:
            f.write(original)
        with open(table, "wb") as f:
            f.write(TABLE)
        env = dict(os.environ, LD_PRELOAD=os.path.abspath(opts.preload), FSYNC_FAILS_MARK=mark)
        # A sanitized build wants its runtime first; the library needs none.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        status, out = run(os.path.abspath(opts.exe), [path, table], env=env)
        problems = []
        if not os.path.exists(mark):
            problems.append("the fsync_fails library was not loaded into the run")
        problems += failed_write_problems(status, out)
        with open(path, "rb") as f:
            if f.read() != original.translate(translation(TABLE)[0]):
                problems.append("the file does not hold the swapped bytes")
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
