#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Inputs on a small tmpfs that runs full while the tool rewrites them.

- A sparse input four times the medium: rewriting the holes needs real
  pages, so the medium runs full part way through.
- A medium filled up beside an input whose last chunk holds a hole of one
  page between data: the write-back of that chunk cannot store the hole's
  page, and must store nothing after it either.

Each run must end with status 5 and "Failed to overwrite the input file.",
say on standard error that the medium is full (in the system's words: the
size never changed), and the file must keep its size, hold the swapped
bytes up to where the medium ran full and the original bytes after that.
Mounting needs root: an ordinary user runs the test again as root of a user
namespace of its own; where neither is allowed the test says so and is
skipped.

--runner wine runs the Windows build under Wine on the same media.  Run as
root of a user namespace, Wine gets a server of its own there, apart from
the one the other tests share.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from qvtest.reliability import (as_root_prefix, failed_write_problems, involution, options, report, run, skip,
                    split_point, translation)

MEDIUM = 2 << 20   # the tmpfs for the sparse input
SIZE = 8 << 20     # the sparse input, four times as large
TABLE = b"\x00Zab"  # every byte of the input changes: holes to "Z", a and b swap
# Data at the start, in the middle and at the very end; holes elsewhere.
PLACED = ((0, b"ab" * 2048), (SIZE // 2, b"abba"), (SIZE - 3, b"aab"))
# The builds' chunks: 64 KiB on POSIX, 1 MiB on Windows.
CHUNKS = {"native": 64 << 10, "wine": 1 << 20}
PAGE = os.sysconf("SC_PAGESIZE")
# What the reason line says of a full medium: strerror's ENOSPC, and the
# system's message for ERROR_DISK_FULL under Wine.
FULL = {"native": "No space left on device", "wine": "Disk full"}
OWN_NAMESPACE = "QUORVEX_FULL_MEDIUM_NAMESPACE"


def run_wine(exe, path, table):
    """The Windows build under Wine on the files: (status, stdout, stderr)
    with LF line ends, and the names as the program was given them."""
    from qvtest import runners_wine
    names = [runners_wine.windows_path(path), runners_wine.windows_path(table)]
    folder = os.path.dirname(table)
    if os.environ.get(OWN_NAMESPACE):
        out, status, err = runners_wine.run_in_own_wine(
            [], runners_wine.wine_command(), runners_wine.wine_env(), [exe] + names, folder, 120)
    else:
        with runners_wine.wine_session() as (wine, env):
            out, status, err = runners_wine.run_in_wine(wine, env, [exe] + names, folder, 120)
    return status, out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n"), names[0]


def sparse_input(path):
    """The sparse input; (its bytes, the table, what the swapped prefix
    may be)."""
    original = bytearray(SIZE)
    for offset, data in PLACED:
        original[offset:offset + len(data)] = data
    with open(path, "wb") as f:
        f.truncate(SIZE)
        for offset, data in PLACED:
            f.seek(offset)
            f.write(data)
    return bytes(original), TABLE, lambda p: 0 < p <= MEDIUM


def hole_in_last_chunk(path, size, hole):
    """The input of `size` bytes with a one-page hole at `hole`, in its last
    chunk, then the medium filled up; (its bytes, the table, what the
    swapped prefix may be): exactly up to the hole."""
    original = bytearray(bytes(range(1, 256)) * (size // 255 + 1))[:size]
    original[hole:hole + PAGE] = bytes(PAGE)
    with open(path, "wb") as f:
        f.write(original[:hole])
        f.seek(hole + PAGE)
        f.write(original[hole + PAGE:])
    try:
        with open(os.path.join(os.path.dirname(path), "filler"), "wb") as f:
            while True:
                f.write(bytes(PAGE))
                f.flush()
    except OSError:
        pass
    return bytes(original), involution(), lambda p: p == hole


def cases(runner):
    """(name, size of the tmpfs, what makes the input on it).  The input
    beside which the medium is filled is as large as the medium, four
    chunks of the runner's build and no less than 1 MiB, with its hole a
    quarter into its last chunk."""
    chunk = CHUNKS[runner]
    size = max(1 << 20, 4 * chunk)
    hole = size - chunk + chunk // 4
    return [("a sparse input four times the medium", MEDIUM, sparse_input),
            ("a hole in the last chunk, the medium filled", size,
             lambda path: hole_in_last_chunk(path, size, hole))]


def run_case(opts, work, medium, make_input):
    """Mounts a fresh tmpfs, runs the tool on the input made there; the
    problems found."""
    mount = os.path.join(work, "medium")
    os.mkdir(mount)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % medium,
                              "quorvex-full", mount], capture_output=True, text=True)
    if mounted.returncode != 0:
        os.rmdir(mount)
        skip("mounting a tmpfs is not allowed here: " + " ".join(mounted.stderr.split()))
    try:
        path = os.path.join(mount, "in.dat")
        original, table_bytes, prefix_fits = make_input(path)
        table = os.path.join(work, "t.cxm")
        with open(table, "wb") as f:
            f.write(table_bytes)
        swapped = original.translate(translation(table_bytes)[0])

        if opts.runner == "wine":
            status, out, err, named = run_wine(opts.exe, path, table)
        else:
            status, out, err = run(opts.exe, [path, table], with_stderr=True)
            named = path
        with open(path, "rb") as f:
            now = f.read()
        p = split_point(now, original, swapped)
        problems = failed_write_problems(status, out)
        want = ("quorvex: %s: %s\n" % (named, FULL[opts.runner])).encode()
        # Where the record of the run is a file beside the input (Wine over a
        # Linux folder), the full medium has no room for it: a line says so
        # first, and the run goes on as runs without a record do.
        note = ("quorvex: %s: no record can be kept here, so a cut run could not be finished\n"
                % named).encode()
        if err not in (want, note + want):
            problems.append("wrote %r to standard error, expected %r" % (err, want))
        if p is None:
            problems.append("the file (%d bytes) is no swapped prefix followed by the original bytes" % len(now))
        elif not prefix_fits(p):
            problems.append("swapped prefix of %d bytes on a medium of %d" % (p, medium))
        print("status %r, swapped prefix %r of %d bytes, medium %d bytes" % (status, p, len(original), medium))
        return problems
    finally:
        subprocess.run(["umount", mount])
        os.rmdir(mount)


def main():
    opts = options(("--runner", "native"))
    if shutil.which("mount") is None:
        skip("mount not found (Debian: mount)")
    if os.geteuid() != 0:
        prefix = as_root_prefix()
        if prefix is None:
            skip("mounting a tmpfs needs root or a user namespace")
        env = dict(os.environ, **{OWN_NAMESPACE: "1"})
        return subprocess.run(prefix + [sys.executable] + sys.argv, env=env).returncode
    work = tempfile.mkdtemp(prefix="quorvex-full-")
    try:
        problems = []
        for name, medium, make_input in cases(opts.runner):
            print("--- " + name)
            problems += [name + ": " + problem for problem in run_case(opts, work, medium, make_input)]
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
