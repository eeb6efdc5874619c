#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The default table of a POSIX build started under an unusual name of its
own: a file name that begins with a dot, and a program whose file is gone
(started through /proc/self/fd/N of a deleted file, where the system's link
to it ends in " (deleted)").

Each case copies the program into a folder of its own under the case's
name, starts it with an input file alone, and checks that the run names the
table it looks for exactly (status 6); then puts a table there and checks
that the run uses it.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from qvtest import texts

BANNER = texts.printed(texts.BANNER)

# name of the program's file, whether it is deleted before the run (and
# started through its descriptor), a file put beside it, and the table the
# run must look for.
CASES = [
    (".quorvex", False, None, ".quorvex.cxm"),
    ("quorvex", True, None, "quorvex.cxm"),
    # Another file under the name the system reports is not this program.
    ("quorvex", True, "quorvex (deleted)", "quorvex.cxm"),
    # A program that really is named so keeps its name.
    ("quorvex (deleted)", False, None, "quorvex (deleted).cxm"),
    ("quorvex (deleted)", True, None, "quorvex (deleted).cxm"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    options = parser.parse_args()

    failed = 0
    work = os.path.realpath(tempfile.mkdtemp(prefix="own-path-",
                                             dir=os.environ.get("QUORVEX_E2E_TMP")))
    try:
        for number, (name, deleted, beside, table) in enumerate(CASES, 1):
            label = "%r%s%s" % (name, " deleted" if deleted else "",
                                " beside %r" % beside if beside else "")
            folder = os.path.join(work, "c%d" % number)
            os.makedirs(folder)
            copy = os.path.join(folder, name)
            shutil.copy2(options.exe, copy)
            if beside:
                with open(os.path.join(folder, beside), "wb") as f:
                    f.write(b"not the program")
            start, keep = copy, ()
            if deleted:
                fd = os.open(copy, os.O_RDONLY)
                os.unlink(copy)
                start, keep = "/proc/self/fd/%d" % fd, (fd,)
            problems = []
            for with_table in (False, True):
                target = os.path.join(folder, "in.dat")
                with open(target, "wb") as f:
                    f.write(b"hello")
                if with_table:
                    with open(os.path.join(folder, table), "wb") as f:
                        f.write(b"lo")
                done = subprocess.run([start, "in.dat"], cwd=folder, pass_fds=keep,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
                with open(target, "rb") as f:
                    after = f.read()
                if with_table:
                    want = (0, BANNER + texts.printed([texts.DONE % 3]), b"heool")
                else:
                    path = os.path.join(folder, table)
                    want = (6, BANNER + texts.printed([texts.TABLE_OPEN % path,
                                                       "quorvex: %s: No such file or directory%s"
                                                       % (path, texts.DEFAULT_TABLE_HINT)]),
                            b"hello")
                got = (done.returncode, done.stdout + done.stderr, after)
                if got != want:
                    problems.append("%s table: got %r, expected %r" % (
                        "with the" if with_table else "without a", got, want))
            for fd in keep:
                os.close(fd)
            print("%-6s %s looks for %r" % ("FAILED" if problems else "ok", label, table))
            for p in problems:
                print("         " + p)
            failed += bool(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
