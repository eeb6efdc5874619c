#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A sparse input past 4 GiB.

Bytes placed just below and just after 2^31 and 2^32 (and at the very end)
must come out swapped, everything else untouched, and the count must be
exact past 2^32: the table's equal pair (0, 0) makes every hole byte count,
so the count is the file's whole size.  The tool rewrites every byte, so the
file lives on /dev/shm where that is fast and does not fill a disk, else in
the temporary folder; with room for neither the test is skipped, visibly.
"""
import os
import sys
import time

from qvtest.reliability import BANNER, done, options, run, scratch, skip

SIZE = (1 << 32) + 65536 + 3  # not a whole number of chunks
TABLE = b"\x00\x00ab"
PLACED = {
    (1 << 31) - 2: b"ab", 1 << 31: b"ba",
    (1 << 32) - 2: b"aa", 1 << 32: b"bb",
    SIZE - 1: b"a",
}
BLOCK = 64 << 20


def swapped(data):
    return data.translate(bytes.maketrans(b"ab", b"ba"))


def main():
    opts = options()
    folder = scratch(SIZE)
    if folder is None:
        skip("neither /dev/shm nor the temporary folder has room for %d bytes" % SIZE)
    path = os.path.join(folder, "huge.dat")
    try:
        with open(path, "wb") as f:
            f.truncate(SIZE)
            for offset, data in PLACED.items():
                f.seek(offset)
                f.write(data)
        with open(os.path.join(folder, "t.cxm"), "wb") as f:
            f.write(TABLE)

        began = time.monotonic()
        status, out = run(opts.exe, [path, os.path.join(folder, "t.cxm")], timeout=900)
        took = time.monotonic() - began
        print("rewrote %d bytes in %s in %.1f s" % (SIZE, folder, took))

        problems = []
        if status != 0 or out != BANNER + done(SIZE):
            problems.append("status %r, printed %r, expected %r" % (status, out, BANNER + done(SIZE)))
        if os.path.getsize(path) != SIZE:
            problems.append("the file now has %d bytes" % os.path.getsize(path))
        # Every block as it must be now: zeros, with the placed bytes swapped.
        zeros = bytes(BLOCK)
        with open(path, "rb") as f:
            for start in range(0, SIZE, BLOCK):
                block = f.read(BLOCK)
                want = bytearray(zeros[:min(BLOCK, SIZE - start)])
                for offset, data in PLACED.items():
                    if start <= offset < start + BLOCK:
                        want[offset - start:offset - start + len(data)] = swapped(data)
                if block != want:
                    at = next(i for i in range(len(block)) if block[i] != want[i])
                    problems.append("byte %d is %r, expected %r" % (start + at, block[at:at + 1], want[at:at + 1]))
                    break
        for problem in problems:
            print("FAILED " + problem)
        print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
        return 1 if problems else 0
    finally:
        os.unlink(path)
        if os.path.exists(os.path.join(folder, "t.cxm")):
            os.unlink(os.path.join(folder, "t.cxm"))
        os.rmdir(folder)


if __name__ == "__main__":
    sys.exit(main())
