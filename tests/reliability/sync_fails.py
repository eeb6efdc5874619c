#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A run whose flush to stable storage fails: fsync made to report EIO,
natively through the POSIX layer's table of system calls in the tool's test
copy (posix_faults.cpp), and under Wine, which runs the Windows build and
whose flush ends in the same call, by a library preloaded into the run.
The tool cannot know that what it writes is safe, so it must end with
status 5 and "Failed to overwrite the input file." instead of "Done", and
say why on standard error in the system's words for the failed flush.  The
record of the run is flushed before its first write, so where the record
is kept (natively) nothing is written and the file holds its original
bytes; a build that keeps no record writes them all and the file holds the
swapped bytes at its old size (nothing is rolled back).

The library is built here with the host's C++ compiler, for the process
classes Wine runs ($LIB in LD_PRELOAD picks one); without one the test is
skipped.
"""
import argparse
import errno
import os
import shutil
import subprocess
import sys
import tempfile

from qvtest.reliability import failed_write_problems, report, run, skip, translation

HERE = os.path.dirname(os.path.abspath(__file__))

TABLE = b"ab\x00\xff"
SIZE = 3 * (64 << 10) + 1234  # several chunks
# Process class -> compiler flag and the names $LIB takes for it (Debian's
# multiarch folders, and the older lib64 and lib).
CLASSES = {"64": ("-m64", ["lib/x86_64-linux-gnu", "lib64"]),
           "32": ("-m32", ["lib/i386-linux-gnu", "lib"])}
# The reason line's text for EIO from the flush: strerror's, and under Wine
# the system's message for the error Wine makes of it (ERROR_NOT_READY).
REASONS = {"native": "Input/output error", "wine": "Not ready"}


def build_library(work, classes):
    """The library (fsync_fails.cpp) once per process class, at
    work/$LIB/fsync_fails.so."""
    compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        skip("no host C++ compiler to build the fsync_fails library")
    for name in classes:
        flag, folders = CLASSES[name]
        built_path = os.path.join(work, "fsync_fails-%s.so" % name)
        built = subprocess.run([compiler, flag, "-shared", "-fPIC", "-nostdlib", "-O1", "-o", built_path,
                                os.path.join(HERE, "fsync_fails.cpp")], capture_output=True, text=True)
        if built.returncode != 0:
            skip("%s cannot build the %s-bit library: %s" % (compiler, name, built.stderr.strip()[-300:]))
        for folder in folders:
            os.makedirs(os.path.join(work, folder), exist_ok=True)
            shutil.copy(built_path, os.path.join(work, folder, "fsync_fails.so"))
    return os.path.join(work, "$LIB", "fsync_fails.so")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--runner", choices=["native", "wine"], default="native")
    opts = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorvex-sync-")
    try:
        original = bytes((i * 7) % 256 for i in range(SIZE))
        path, table, mark = (os.path.join(work, n) for n in ("in.dat", "t.cxm", "loaded"))
        with open(path, "wb") as f:
            f.write(original)
        with open(table, "wb") as f:
            f.write(TABLE)
        if opts.runner == "native":
            env = dict(os.environ, FSYNC_FAILS=str(errno.EIO), FSYNC_FAILS_MARK=mark)
            status, out, err = run(os.path.abspath(opts.exe), [path, table], env=env,
                                   with_stderr=True)
            named = path
        else:
            from qvtest import runners_wine
            # Wine runs a 32-bit program in a 32-bit process.
            preload = {"LD_PRELOAD": build_library(work, ["64", "32"]), "FSYNC_FAILS_MARK": mark}
            # The session's Wine server starts without the library; only the
            # program's own process gets it.
            with runners_wine.wine_session() as (wine, env):
                out, status, err = runners_wine.run_in_wine(
                    wine, dict(env, **preload), [os.path.abspath(opts.exe), "in.dat", "t.cxm"], work, 120)
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
            named = "in.dat"
        problems = []
        if not os.path.exists(mark):
            problems.append("no flush was made to fail" if opts.runner == "native"
                            else "the fsync_fails library was not loaded into the run")
        problems += failed_write_problems(status, out)
        want = ("quorvex: %s: %s\n" % (named, REASONS[opts.runner])).encode()
        # Where no record could be made durable either, a line says so first.
        note = ("quorvex: %s: no record can be kept here, so a cut run could not be finished\n"
                % named).encode()
        if err not in (want, note + want):
            problems.append("wrote %r to standard error, expected %r" % (err, want))
        with open(path, "rb") as f:
            now = f.read()
        if now not in (original, original.translate(translation(TABLE)[0])):
            problems.append("the file holds neither its original bytes nor the swapped ones")
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
