#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A sparse input on a small tmpfs that fills up while the tool rewrites it.

Rewriting the holes needs real pages, so the medium runs full part way
through: the run must end with status 5 and "Failed to overwrite the input
file.", say on standard error that the medium is full (in the system's
words), and the file must keep its size, hold the swapped bytes up to where
the medium ran full and the original bytes after that.  Mounting needs root:
an ordinary user runs the test again as root of a user namespace of its
own; where neither is allowed the test says so and is skipped.

--runner wine runs the Windows build under Wine on the same medium.  Run as
root of a user namespace, Wine gets a server of its own there, apart from
the one the other tests share.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from common import as_root_prefix, failed_write_problems, options, report, run, skip, split_point, translation

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

MEDIUM = 2 << 20   # the tmpfs
SIZE = 8 << 20     # the sparse input, four times as large
TABLE = b"\x00Zab"  # every byte of the input changes: holes to "Z", a and b swap
# Data at the start, in the middle and at the very end; holes elsewhere.
PLACED = ((0, b"ab" * 2048), (SIZE // 2, b"abba"), (SIZE - 3, b"aab"))
# What the reason line says of a full medium: strerror's ENOSPC, and the
# system's message for ERROR_DISK_FULL under Wine.
FULL = {"native": "No space left on device", "wine": "Disk full"}
OWN_NAMESPACE = "QUORVEX_FULL_MEDIUM_NAMESPACE"


def run_wine(exe, path, table):
    """The Windows build under Wine on the files: (status, stdout, stderr)
    with LF line ends, and the names as the program was given them."""
    import runners_wine
    names = [runners_wine.windows_path(path), runners_wine.windows_path(table)]
    folder = os.path.dirname(table)
    if os.environ.get(OWN_NAMESPACE):
        out, status, err = runners_wine.run_in_own_wine(
            [], runners_wine.wine_command(), runners_wine.wine_env(), [exe] + names, folder, 120)
    else:
        with runners_wine.wine_session() as (wine, env):
            out, status, err = runners_wine.run_in_wine(wine, env, [exe] + names, folder, 120)
    return status, out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n"), names[0]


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
    mount = os.path.join(work, "medium")
    os.mkdir(mount)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % MEDIUM,
                              "quorvex-full", mount], capture_output=True, text=True)
    if mounted.returncode != 0:
        os.rmdir(mount)
        os.rmdir(work)
        skip("mounting a tmpfs is not allowed here: " + " ".join(mounted.stderr.split()))
    try:
        original = bytearray(SIZE)
        for offset, data in PLACED:
            original[offset:offset + len(data)] = data
        original = bytes(original)
        path = os.path.join(mount, "sparse.dat")
        with open(path, "wb") as f:
            f.truncate(SIZE)
            for offset, data in PLACED:
                f.seek(offset)
                f.write(data)
        table = os.path.join(work, "t.cxm")
        with open(table, "wb") as f:
            f.write(TABLE)
        swapped = original.translate(translation(TABLE)[0])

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
        if err != want:
            problems.append("wrote %r to standard error, expected %r" % (err, want))
        if p is None:
            problems.append("the file (%d bytes) is no swapped prefix followed by the original bytes" % len(now))
        elif not 0 < p <= MEDIUM:
            problems.append("swapped prefix of %d bytes on a medium of %d" % (p, MEDIUM))
        print("status %r, swapped prefix %r of %d bytes, medium %d bytes" % (status, p, SIZE, MEDIUM))
        return report(problems)
    finally:
        subprocess.run(["umount", mount])
        os.rmdir(mount)
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    sys.exit(main())
