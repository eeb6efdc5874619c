#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The table tool's create and rename refused, through the POSIX layer's
table of system calls in qvtable's test copy (posix_faults.cpp).  A create
that fails leaves no table; a rename that fails under --force keeps every
old table as it was and removes the new ones written beside them.  Either
way qvtable ends with status 14, prints nothing on standard output and one
line on standard error naming the file and giving the system's words for
the injected error; and the fault was reached (its mark file is there).
"""
import argparse
import errno
import os
import shutil
import subprocess
import sys
import tempfile

from qvtest.reliability import report

OLD = {"t.cxm": b"xy", "t-2.cxm": b"uv"}

# (name, variable, errno, arguments, the file the line names)
CASES = [
    ("create of a new table refused", "CREATE_FAILS", errno.EIO,
     ["pairs", "new.cxm", "a", "b"], "new.cxm"),
    ("create of the temporary refused under --force", "CREATE_FAILS", errno.ENOSPC,
     ["--force", "pairs", "t.cxm", "a", "b"], "t.$$$"),
    ("rename over the old table refused", "RENAME_FAILS", errno.EACCES,
     ["--force", "pairs", "t.cxm", "a", "b"], "t.cxm"),
    ("rename of the first of a map's two tables refused", "RENAME_FAILS", errno.EIO,
     ["--force", "map", "t.cxm", "abc", "bca"], "t.cxm"),
]


def folder_files(folder):
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qvtable", required=True)
    opts = parser.parse_args()
    exe = os.path.abspath(opts.qvtable)
    work = tempfile.mkdtemp(prefix="quorvex-table-faults-")
    problems = []
    try:
        for name, variable, error, args, named in CASES:
            folder = os.path.join(work, "tables")
            mark = os.path.join(work, "reached")
            shutil.rmtree(folder, ignore_errors=True)
            if os.path.exists(mark):
                os.remove(mark)
            os.mkdir(folder)
            for file_name, data in OLD.items():
                with open(os.path.join(folder, file_name), "wb") as f:
                    f.write(data)
            env = dict(os.environ, **{variable: str(error), variable + "_MARK": mark})
            done = subprocess.run([exe] + args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=30)
            want = ("qvtable: %s: %s\n" % (named, os.strerror(error))).encode()
            if done.returncode != 14:
                problems.append("%s: status %r, expected 14" % (name, done.returncode))
            if done.stdout != b"" or done.stderr != want:
                problems.append("%s: printed %r and %r on standard error, expected only %r"
                                % (name, done.stdout, done.stderr, want))
            if not os.path.exists(mark):
                problems.append("%s: the test copy refused no call" % name)
            now = folder_files(folder)
            if now != OLD:
                problems.append("%s: the folder holds %r, expected the old tables %r alone"
                                % (name, now, OLD))
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
