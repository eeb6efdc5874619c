#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""qvtable reads a set as GNU tr does, in the C locale, over random sets.

Each set S is written of characters (dashes among them, control and high
bytes too), ranges, and the escapes both know (\\n \\r \\t \\a \\b \\f \\v
\\\\ \\- and octal ones of one to three digits).  qvtable's reading of S is
the first byte of each pair of `qvtable pairs OUT S S`; tr's is its output
for `tr '\\000-\\377' S` over the 256 byte values in order: S, then its
last byte again to the end.  Both must read the same bytes, and refuse the
same sets (a range that runs backwards).  tr is run as a program only.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

from qvtest.not_run import skip

PLAIN = [c for c in range(0x20, 0x7F) if c not in b"\\[]"] + list(range(1, 0x20)) + \
    list(range(0x80, 0x100))
ESCAPES = [b"\\n", b"\\r", b"\\t", b"\\a", b"\\b", b"\\f", b"\\v", b"\\\\", b"\\-"]


def piece(rng):
    kind = rng.random()
    if kind < 0.15:
        return b"-"
    if kind < 0.55:
        return bytes([rng.choice(PLAIN)])
    if kind < 0.75:
        return rng.choice(ESCAPES)
    if kind < 0.8:
        # Three octal digits past 377: two of them make the byte.
        return b"\\%d%d%d" % (rng.randint(4, 7), rng.randrange(8), rng.randrange(8))
    value = rng.randrange(256)
    digits = "%o" % value
    if rng.random() < 0.5:
        digits = digits.rjust(3, "0")
    return b"\\" + digits.encode()


def random_set(rng):
    return b"".join(piece(rng) for _ in range(rng.randint(1, 10)))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qvtable", required=True)
    parser.add_argument("--count", type=int, default=600)
    parser.add_argument("--seed", type=int, default=29)
    options = parser.parse_args()
    tr = shutil.which("tr")
    if tr is None:
        skip("GNU tr not found (Debian: coreutils)")
    env = dict(os.environ, LC_ALL="C")
    rng = random.Random(options.seed)
    compared = refused = failed = 0
    with tempfile.TemporaryDirectory(prefix="qvtable-tr-") as work:
        out = os.path.join(work, "t.cxm")
        for _ in range(options.count):
            text = random_set(rng)
            if os.path.exists(out):
                os.remove(out)
            mine = subprocess.run([options.qvtable, "pairs", out, text, text], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=30)
            if mine.returncode == 5:
                continue  # longer than a table can hold
            theirs = subprocess.run([tr, "\\000-\\377", text], env=env, input=bytes(range(256)),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            if mine.returncode != 0 or theirs.returncode != 0:
                if (mine.returncode == 3) != (theirs.returncode != 0) or \
                        mine.returncode not in (0, 3):
                    failed += 1
                    print("FAILED %r: qvtable status %d (%r), tr status %d (%r)" % (
                        text, mine.returncode, mine.stderr, theirs.returncode, theirs.stderr))
                else:
                    refused += 1
                continue
            with open(out, "rb") as f:
                read = f.read()[0::2]
            want = (read + read[-1:] * 256)[:256]
            compared += 1
            if theirs.stdout != want:
                failed += 1
                print("FAILED %r: qvtable reads %r, tr %r" % (text, read, theirs.stdout[:len(read)]))
    print("%d sets read alike, %d refused by both, %d failed" % (compared, refused, failed))
    return 1 if failed or compared < options.count // 2 else 0


if __name__ == "__main__":
    sys.exit(main())
