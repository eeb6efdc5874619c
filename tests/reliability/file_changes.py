#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The input changes under the run, or needs no change at all.

- Another process cuts or extends the file at an exact moment (the tool's
  test copy, --faults-exe, does it right after one of the run's size checks,
  through the POSIX layer's table of system calls): the run never ends with
  "Done".  A cut before the write-back that reaches the file's end
  is never regrown (status 5); one before a write-back in the middle, which
  an ordinary write extends again to its own end, is found by the next read
  (status 11), or, where another worker had read the next chunk already,
  by the size check before its write-back (status 5).  Extended after the
  first write-back's check, the file takes no more write-backs (status 5).
- Another process keeps appending to the file: the run still ends, after
  the bytes that were there at the start, with status 5.
- The handler for SIGBUS cannot be installed (the test copy refuses
  sigaction): the end write then never goes through a mapping, whose lost
  page would end the run unhandled, and the run is an ordinary one.  With
  the handler in place it does map.
- A sparse file whose chunks nothing changes stays sparse, and its
  modification time still moves, as the write-backs would have moved it;
  where only one chunk changes, only that one is written.
"""
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import time

from qvtest import texts
from qvtest.reliability import (BANNER, OVERWRITE_FAILED, READ_FAILED, done, involution, options,
                                report, run, skip, split_point, translation)

CHUNK = 128 << 10  # the pass's span: what a worker reads, looks up and writes back a turn
SIZE = 4 * CHUNK + 5  # five spans, the last one short


def resized_runs(exe, work):
    """(name, size check after which the file changes, new size, status,
    size the file then has, prefix of the result that is rewritten, reason
    line's text or None for any, and the file's size at the start)."""
    # The run's fstat calls on the input: at the open, its identity (told
    # from the table's), the size taken at the start, one before each
    # chunk's write-back, one after the flush.
    chunks = (SIZE + CHUNK - 1) // CHUNK
    last_check = 3 + chunks
    moved = texts.WORDS["SizeChanged"]
    cases = [
        ("cut after the last check before a write-back", last_check, 100, (5,), 100, 100, moved),
        # Check 5 comes before the second chunk's write-back.
        ("cut after a check in the middle", 5, CHUNK + 10, (11, 5), 2 * CHUNK, CHUNK + 10, None),
        ("extended after the last check before a write-back", last_check, SIZE + 999, (5,),
         SIZE + 999, SIZE, moved),
        # Check 4 comes with the first chunk's write-back: the second one's
        # finds the size moved and writes nothing.
        ("extended after a check in the middle", 4, SIZE + 999, (5,), SIZE + 999, CHUNK, moved),
        # A last span that is whole goes back through the mapping in two
        # pieces, each with its own check (3 + 4 spans + 1): cut after the
        # second piece's check, the file is still never regrown.
        ("cut between the pieces of the end write", 8, 100, (5,), 100, 100, moved, 4 * CHUNK),
    ]
    swapped_table = translation(involution())[0]
    path, table = os.path.join(work, "in.dat"), os.path.join(work, "t.cxm")
    with open(table, "wb") as f:
        f.write(involution())
    problems = []
    for name, at, cut, want_status, size, rewritten, reason, *start in cases:
        start_size = start[0] if start else SIZE
        original = bytes((i * 31 + i // 7) % 256 for i in range(start_size))
        swapped = original.translate(swapped_table)
        if os.path.exists(path):  # a new file: no record of an earlier cut run
            os.unlink(path)
        with open(path, "wb") as f:
            f.write(original)
        env = dict(os.environ, RESIZE_PATH=path, RESIZE_AT=str(at), RESIZE_TO=str(cut))
        status, out, err = run(exe, [path, table], env=env, with_stderr=True)
        with open(path, "rb") as f:
            now = f.read()
        closing = OVERWRITE_FAILED if status == 5 else READ_FAILED
        if status not in want_status or out != BANNER + closing:
            problems.append("%s: status %r, printed %r" % (name, status, out))
        if not err.startswith(b"quorvex: " + path.encode() + b": ") or \
                (reason is not None and err != ("quorvex: %s: %s\n" % (path, reason)).encode()):
            problems.append("%s: reason line %r" % (name, err))
        if len(now) != size:
            problems.append("%s: the file has %d bytes, expected %d" % (name, len(now), size))
        common = min(cut, start_size)
        want = swapped[:rewritten] + original[rewritten:common]
        if now[:common] != want:
            problems.append("%s: the bytes are not the rewritten %d followed by the original" % (name, rewritten))
    return problems


def unguarded_end_write(exe, work):
    original = bytes((i * 31 + i // 7) % 256 for i in range(SIZE))
    swapped = original.translate(translation(involution())[0])
    path, table = os.path.join(work, "in.dat"), os.path.join(work, "t.cxm")
    mapped, refused = os.path.join(work, "mapped"), os.path.join(work, "refused")
    with open(table, "wb") as f:
        f.write(involution())
    problems = []
    for name, refuse in (("SIGBUS handler in place", False), ("SIGBUS handler refused", True)):
        if os.path.exists(path):  # a new file: no record of an earlier cut run
            os.unlink(path)
        with open(path, "wb") as f:
            f.write(original)
        for leftover in (mapped, refused):
            if os.path.exists(leftover):
                os.remove(leftover)
        env = dict(os.environ, SHARED_MAP_MARK=mapped)
        if refuse:
            env.update(SIGACTION_FAILS=str(errno.EINVAL), SIGACTION_FAILS_MARK=refused)
        status, out = run(exe, [path, table], env=env)
        if status != 0 or out != BANNER + done(SIZE):
            problems.append("%s: status %r, printed %r" % (name, status, out))
        with open(path, "rb") as f:
            if f.read() != swapped:
                problems.append("%s: the file is not exchanged exactly" % name)
        if refuse and not os.path.exists(refused):
            problems.append("%s: sigaction was not refused" % name)
        if os.path.exists(mapped) == refuse:
            problems.append("%s: the end write %s through a mapping" % (name, "went" if refuse else "did not go"))
    return problems


def appended_run(exe, work):
    original = os.urandom(8 << 20)
    swapped = original.translate(translation(involution())[0])
    path, table = os.path.join(work, "in.dat"), os.path.join(work, "t.cxm")
    if os.path.exists(path):  # a new file: no record of an earlier cut run
        os.unlink(path)
    with open(path, "wb") as f:
        f.write(original)
    appender = subprocess.Popen(["sh", "-c", 'exec cat /dev/zero >> "$1"', "sh", path])
    try:
        time.sleep(0.05)
        began = time.monotonic()
        try:
            status, out = run(exe, [path, table], timeout=60)
        except subprocess.TimeoutExpired:
            return ["appended to: the run did not end within 60 s"]
        took = time.monotonic() - began
    finally:
        appender.kill()
        appender.wait()
    problems = []
    if status != 5 or out != BANNER + OVERWRITE_FAILED:
        problems.append("appended to: status %r, printed %r" % (status, out))
    with open(path, "rb") as f:
        head = f.read(len(original))
    if split_point(head, original, swapped) is None:
        problems.append("appended to: the first bytes are no rewritten prefix followed by the original")
    print("appended to: ended after %.2f s" % took)
    return problems


def sparse_runs(exe, work):
    problems = []
    path, table = os.path.join(work, "in.dat"), os.path.join(work, "t.cxm")
    size = 100 << 20
    for name, pairs, text_after in [("a table that matches nothing", b"qz", b"hello"),
                                    ("a table that changes the first chunk", b"he", b"ehllo")]:
        if os.path.exists(path):  # a new file: no record of an earlier cut run
            os.unlink(path)
        with open(path, "wb") as f:
            f.write(b"hello")
            f.truncate(size)
        with open(table, "wb") as f:
            f.write(pairs)
        old = 978307200  # 2001-01-01
        os.utime(path, (old, old))
        blocks = os.stat(path).st_blocks
        if blocks * 512 >= size:
            skip("the file system here keeps no sparse files")
        status, out = run(exe, [path, table])
        st = os.stat(path)
        count = 0 if pairs == b"qz" else 2
        if status != 0 or out != BANNER + done(count):
            problems.append("%s: status %r, printed %r" % (name, status, out))
        if st.st_blocks * 512 > blocks * 512 + 2 * CHUNK:
            problems.append("%s: %d KiB allocated, %d KiB before" % (name, st.st_blocks // 2, blocks // 2))
        if st.st_mtime <= old + 1:
            problems.append("%s: the modification time did not move" % name)
        with open(path, "rb") as f:
            if f.read(5) != text_after or st.st_size != size:
                problems.append("%s: the file does not hold what it should" % name)
    return problems


def main():
    opts = options(("--faults-exe", ""))
    work = tempfile.mkdtemp(prefix="quorvex-changes-")
    try:
        faults = os.path.abspath(opts.faults_exe or opts.exe)
        problems = resized_runs(faults, work)
        problems += unguarded_end_write(faults, work)
        problems += appended_run(opts.exe, work)
        problems += sparse_runs(opts.exe, work)
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
