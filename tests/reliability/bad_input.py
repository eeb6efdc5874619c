#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A survey of bad input: the table file or the input file as something that
is no plain file, or named by an awkward path.

Each case runs in a folder of its own holding "t.cxm" (pair a, b), "in.dat"
("abc\\0") and whatever the case adds.  Each must print the banner and one
message, end with its status within the time limit, write nothing to stderr,
and leave every file as it was (the cases that succeed change in.dat alone).
"""
import os
import socket
import stat
import subprocess
import sys
import tempfile

from qvtest.reliability import BANNER, CANT_OPEN, OVERWRITE_FAILED, READ_FAILED, done, options, run, texts

TRANSFER = 64 * 1024  # the hosted builds' transfer buffer
TIMEOUT = 10


def unable(path):
    return texts.printed([texts.TABLE_OPEN % path.decode("latin-1")])


EMPTY_TABLE = texts.printed([texts.TABLE_EMPTY])
ODD_TABLE = texts.printed([texts.TABLE_ODD])
OVERSIZE = texts.printed([texts.OVERSIZE])

# Long paths: one of more than the transfer buffer, one of exactly 4096 bytes
# (PATH_MAX with its terminating zero: too long for the system), and one of
# 4095 bytes (the longest the system takes) that exists.
TOO_LONG = (b"d" * 200 + b"/") * (TRANSFER // 201 + 2)
DEEP = (b"d" * 250 + b"/") * 16
PATH_4096 = DEEP + b"e" * (4096 - len(DEEP))
PATH_4095 = DEEP + b"f" * (4095 - len(DEEP))
PATH_4095_INPUT = DEEP + b"g" * (4095 - len(DEEP))
ODD_NAME = b"my table \xc3\xa9\xff .cxm"
ODD_INPUT = b"in put \xe2\x82\xac\x80.dat"


def make(kind, name):
    """Puts a thing of `kind` at `name` in the current folder."""
    if kind == "dir":
        os.mkdir(name)
    elif kind == "fifo":
        os.mkfifo(name)
    elif kind == "socket":
        s = socket.socket(socket.AF_UNIX)
        s.bind(name)
        s.close()
    elif kind == "dangling":
        os.symlink(b"gone", name)
    elif kind == "loop":
        os.symlink(name + b".2", name)
        os.symlink(name, name + b".2")
    else:  # a plain file holding `kind`
        if b"/" in name:
            os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "wb") as f:
            f.write(kind)


def case(name, args, status, message, make=(), stdin=None, changes=None):
    """`make`: (kind, path) to put in the folder first; `stdin`: bytes fed
    to the run; `changes`: the files the run rewrites, with their bytes."""
    return dict(name=name, args=args, status=status, message=message, make=make,
                stdin=stdin, changes=changes or {})


SWAPPED = {b"in.dat": b"bac\0"}
CASES = [
    case("table is a directory", [b"in.dat", b"x"], 6, unable(b"x"), [("dir", b"x")]),
    case("table is a FIFO with no writer", [b"in.dat", b"x"], 9, EMPTY_TABLE, [("fifo", b"x")]),
    case("table is a socket", [b"in.dat", b"x"], 6, unable(b"x"), [("socket", b"x")]),
    case("table is /dev/null", [b"in.dat", b"/dev/null"], 9, EMPTY_TABLE),
    # 256 pairs (0, 0): only the NUL byte counts, and nothing changes.  The
    # stream is read no further than one byte past the buffer.
    case("table is /dev/zero", [b"in.dat", b"/dev/zero"], 0, OVERSIZE + done(1)),
    # A table through a pipe: its sizes are the unit tests' (TableLoad), a
    # real pipe on every build the end-to-end table's.
    # Names are echoed with control bytes escaped: no forged lines.
    case("missing table named with a line end and an escape", [b"in.dat", b"x\nDone, 0 \x1b[2J\x7f.cxm"], 6,
         unable(b"x\\x0aDone, 0 \\x1b[2J\\x7f.cxm")),
    case("table is a dangling symlink", [b"in.dat", b"x"], 6, unable(b"x"), [("dangling", b"x")]),
    case("table is a symlink loop", [b"in.dat", b"x"], 6, unable(b"x"), [("loop", b"x")]),
    case("table path with blanks and non-ASCII bytes", [b"in.dat", ODD_NAME], 0, done(2),
         [(b"ab", ODD_NAME)], changes=SWAPPED),
    case("missing table path with blanks and non-ASCII bytes", [b"in.dat", ODD_NAME], 6, unable(ODD_NAME)),
    case("table path longer than the transfer buffer", [b"in.dat", TOO_LONG], 6, unable(TOO_LONG)),
    case("table path of 4096 bytes", [b"in.dat", PATH_4096], 6, unable(PATH_4096)),
    case("input is a directory", [b"x", b"t.cxm"], 3, CANT_OPEN, [("dir", b"x")]),
    case("input is a FIFO", [b"x", b"t.cxm"], 3, CANT_OPEN, [("fifo", b"x")]),
    case("input is a socket", [b"x", b"t.cxm"], 3, CANT_OPEN, [("socket", b"x")]),
    case("input is /dev/null", [b"/dev/null", b"t.cxm"], 3, CANT_OPEN),
    case("input is /dev/zero", [b"/dev/zero", b"t.cxm"], 3, CANT_OPEN),
    case("input is a pipe", [b"/dev/stdin", b"t.cxm"], 3, CANT_OPEN, stdin=b"abc"),
    # A pseudo-file passes as a regular file but reports no size: nothing is
    # written to it, and the run ends at once.
    case("input is /proc/self/comm", [b"/proc/self/comm", b"t.cxm"], 11, READ_FAILED),
    case("input is a dangling symlink", [b"x", b"t.cxm"], 3, CANT_OPEN, [("dangling", b"x")]),
    case("input is a symlink loop", [b"x", b"t.cxm"], 3, CANT_OPEN, [("loop", b"x")]),
    case("input path with blanks and non-ASCII bytes", [ODD_INPUT, b"t.cxm"], 0, done(2),
         [(b"abc", ODD_INPUT)], changes={ODD_INPUT: b"bac"}),
    case("input path longer than the transfer buffer", [TOO_LONG, b"t.cxm"], 3, CANT_OPEN),
    case("input path of 4096 bytes", [PATH_4096, b"t.cxm"], 3, CANT_OPEN),
    case("table and input paths of 4095 bytes", [PATH_4095_INPUT, PATH_4095], 0, done(2),
         [(b"ab", PATH_4095), (b"abc", PATH_4095_INPUT)], changes={PATH_4095_INPUT: b"bac"}),
]


def snapshot():
    """Every entry below the current folder: its kind and bytes, or its link
    target.  Walks by folder handles, so paths of any length can be read."""
    found = {}
    for top, dirs, files, fd in os.fwalk(b".", follow_symlinks=False):
        for name in dirs + files:
            key = os.path.normpath(os.path.join(top, name))
            mode = stat.S_IFMT(os.stat(name, dir_fd=fd, follow_symlinks=False).st_mode)
            if mode == stat.S_IFLNK:
                found[key] = ("link", os.readlink(name, dir_fd=fd))
            elif mode == stat.S_IFREG:
                with os.fdopen(os.open(name, os.O_RDONLY, dir_fd=fd), "rb") as f:
                    found[key] = ("file", f.read())
            else:
                found[key] = ("kind %o" % mode, None)
    return found


def main():
    opts = options()
    work = tempfile.mkdtemp(prefix="quorvex-bad-")
    failures = 0
    try:
        for number, c in enumerate(CASES, 1):
            folder = os.path.join(work, "c%02d" % number)
            os.mkdir(folder)
            os.chdir(folder)
            for kind, path in [(b"ab", b"t.cxm"), (b"abc\0", b"in.dat")] + list(c["make"]):
                make(kind, path)
            before = snapshot()
            problems = []
            try:
                extra = {"input": c["stdin"]} if c["stdin"] is not None else {}
                status, out = run(opts.exe, c["args"], cwd=folder, timeout=TIMEOUT, **extra)
            except subprocess.TimeoutExpired:
                status, out = "still running after %d s" % TIMEOUT, b""
            except AssertionError as e:
                status, out = str(e), b""
            if status != c["status"]:
                problems.append("status %r, expected %r" % (status, c["status"]))
            want = BANNER + c["message"]
            if out != want:
                problems.append("printed %r, expected %r" % (out[:300], want[:300]))
            expected = dict(before)
            for path, data in c["changes"].items():
                expected[path] = ("file", data)
            now = snapshot()
            for key in sorted(set(expected) | set(now)):
                if expected.get(key) != now.get(key):
                    problems.append("%r is %r, expected %r" % (key[-60:], now.get(key), expected.get(key)))
            name = c["name"]
            print("%-6s %s" % ("ok" if not problems else "FAILED", name))
            for problem in problems:
                print("         " + problem)
            failures += bool(problems)
            os.chdir(work)
        print("%d passed, %d failed" % (len(CASES) - failures, failures))
        return 1 if failures else 0
    finally:
        os.chdir("/")
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
