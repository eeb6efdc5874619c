#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""DOS-only cases of QUORVEX.EXE, all in one DOSBox start.

What the shared case table cannot show: the program path that DOS stores
behind the environment (the default table of a program at C:\\ or found
through PATH), the command tail split by the program's own start-up (blanks,
tabs, quotes, backslashes), a tail that fills the PSP's 126 bytes, where
DOSBox's shell cuts a longer line without a word (both QUORVEX.EXE and
QVTABLE.EXE refuse it), a host file of 4 GiB and more, whose size DOSBox
gives modulo 2^32 (a sparse file), and DOS 2, which stores no program path
(set with DOSBox's VER SET), and the table given as the input under
another spelling of its name, which DOS 3 and later canonicalize
(TRUENAME) and DOS 2 only upper-cases.  Every line printed must end in CR LF.

The cases run in order in one mounted folder; each one's files lie in a
folder of its own, except those about the program at C:\\.
"""
import argparse
import os
import sys
import tempfile

from qvtest import dosbox_batch
from qvtest.case_files import remove_tree
from qvtest.not_run import part_not_run
from qvtest.texts import BANNER, HELP_TABLES, INPUT_READ, LINE_CUT, USAGE
# With " in.dat " before it, the longest tail the tools take: 125 bytes.  One
# more fills the PSP, as a longer line cut there does.
LONG = "T" * 113 + ".CXM"
FULL = "T" * 114 + ".CXM"
# A qvtable line of 128 bytes: DOSBox passes 126 of them, with a shorter SET2.
SETS = "a" * 57 + " " + "b" * 57
# The sparse host file past 4 GiB, and the bytes at its start.
BIG = "BIG/in.dat"
BIG_SIZE = (4 << 30) + 100
BIG_START = b"ab"

# Files of the mounted folder before the run; "@exe" is a copy of the program.
FILES = {
    "QUORVEX.EXE": "@exe",
    "QVTABLE.EXE": "@qvtable",
    "in.dat": "hello",
    "later.cxm": "lo",
    "BIN/QUORVEX.EXE": "@exe",
    "BIN/quorvex.cxm": "eh",
    "PATH/in.dat": "hello",
    "TABS/in.dat": "abc",
    "TABS/t.cxm": "ab",
    "BLANKS/in.dat": "abc",
    "BLANKS/t.cxm": "ab",
    "QUOTED/in.dat": "abc",
    "QUOTED/t.cxm": "ab",
    "SUB/DEEP/t.cxm": "bc",
    "SUB/in.dat": "abc",
    "DOS2/in.dat": "abc",
    "DOS2/t.cxm": "ab",
    "DOS3/in.dat": "hello",
    "DEV/in.dat": "ab",
    "DEV/t.cxm": "ab",
    "BIG/t.cxm": "ab",
    "QV/x.cxm": "xy",
    "SAME/t.cxm": "ab",
}

# name, folder, batch lines before, command, printed lines, status, files
# changed afterwards (None: gone).
CASES = [
    {"name": "usage names the program as DOS stores it, not as typed",
     "dir": "\\", "command": "quorvex", "lines": ["@usage QUORVEX"], "status": 2},
    {"name": "default table of a program run from C:\\ is C:\\QUORVEX.cxm",
     "dir": "\\", "command": "QUORVEX in.dat",
     "lines": ["Unable to open the table file: C:\\QUORVEX.cxm"], "status": 6},
    {"name": "default table at C:\\ is used",
     "dir": "\\", "before": ["REN LATER.CXM QUORVEX.CXM"], "command": "QUORVEX in.dat",
     "lines": ["Done, 3 character(s) has been swapped."], "status": 0,
     "after": {"in.dat": "heool", "later.cxm": None, "QUORVEX.CXM": "lo"}},
    {"name": "default table lies beside a program found through PATH",
     "dir": "\\PATH", "before": ["SET PATH=C:\\BIN;Z:\\"], "command": "QUORVEX in.dat",
     "lines": ["Done, 2 character(s) has been swapped."], "status": 0,
     "after": {"PATH/in.dat": "ehllo"}},
    {"name": "tabs and runs of blanks separate arguments",
     "dir": "\\TABS", "command": "\\QUORVEX\tin.dat \t  t.cxm",
     "lines": ["Done, 2 character(s) has been swapped."], "status": 0,
     "after": {"TABS/in.dat": "bac"}},
    {"name": "leading and trailing blanks make no argument",
     "dir": "\\BLANKS", "command": "\\QUORVEX    in.dat   t.cxm   ",
     "lines": ["Done, 2 character(s) has been swapped."], "status": 0,
     "after": {"BLANKS/in.dat": "bac"}},
    {"name": "quotes around whole arguments are removed",
     "dir": "\\QUOTED", "command": "\\QUORVEX \"in.dat\" \"t.cxm\"",
     "lines": ["Done, 2 character(s) has been swapped."], "status": 0,
     "after": {"QUOTED/in.dat": "bac"}},
    {"name": "quotes group blanks into one argument",
     "dir": "\\", "command": "QUORVEX in.dat \"my table.cxm\"",
     "lines": ["Unable to open the table file: my table.cxm"], "status": 6},
    {"name": "quoted parts join the text around them",
     "dir": "\\", "command": "QUORVEX in.dat x\"y z\"w.cxm",
     "lines": ["Unable to open the table file: xy zw.cxm"], "status": 6},
    {"name": "a backslash before a quote makes it literal",
     "dir": "\\", "command": "QUORVEX in.dat \"say \\\"hi\\\".cxm\"",
     "lines": ["Unable to open the table file: say \"hi\".cxm"], "status": 6},
    {"name": "other backslashes stay",
     "dir": "\\SUB", "command": "\\QUORVEX in.dat DEEP\\t.cxm",
     "lines": ["Done, 2 character(s) has been swapped."], "status": 0,
     "after": {"SUB/in.dat": "acb"}},
    {"name": "an empty pair of quotes is an empty argument",
     "dir": "\\", "command": "QUORVEX in.dat \"\"",
     "lines": ["Unable to open the table file: "], "status": 6},
    {"name": "an empty argument counts for the usage",
     "dir": "\\", "command": "QUORVEX in.dat t.cxm \"\"",
     "lines": ["@usage QUORVEX"], "status": 2},
    {"name": "the longest command tail arrives whole",
     "dir": "\\", "command": "QUORVEX in.dat " + LONG,
     "lines": ["Unable to open the table file: " + LONG], "status": 6},
    {"name": "a tail that fills the PSP may be cut: refused, nothing opened",
     "dir": "\\", "command": "QUORVEX in.dat " + FULL, "lines": [LINE_CUT], "status": 15},
    {"name": "a longer line, which DOSBox cuts, is refused",
     "dir": "\\", "command": "QUORVEX in.dat " + FULL + "X" * 20, "lines": [LINE_CUT],
     "status": 15},
    {"name": "qvtable refuses a line that DOSBox cut, writing nothing",
     "dir": "\\QV", "command": "\\QVTABLE pairs new.cxm " + SETS, "bare": True, "status": 16},
    {"name": "qvtable --force refuses it too and leaves the old table",
     "dir": "\\QV", "command": "\\QVTABLE --force pairs x.cxm " + SETS, "bare": True,
     "status": 16},
    {"name": "a host file of 4 GiB + 100 bytes: its size is not true, nothing written",
     "dir": "\\BIG", "command": "\\QUORVEX in.dat t.cxm", "lines": [INPUT_READ], "status": 11,
     "big": True},
    {"name": "/? alone prints the usage and ends with 0",
     "dir": "\\", "command": "QUORVEX /?", "lines": ["@usage QUORVEX", HELP_TABLES],
     "status": 0},
    {"name": "/? beside a table is a file name",
     "dir": "\\DEV", "command": "\\QUORVEX /? t.cxm",
     "lines": ["Can't open the input file for writing."], "status": 3},
    {"name": "--version beside nothing prints the banner alone",
     "dir": "\\", "command": "QUORVEX --version", "lines": [], "status": 0},
    {"name": "a device is no input file",
     "dir": "\\DEV", "command": "\\QUORVEX NUL t.cxm",
     "lines": ["Can't open the input file for writing."], "status": 3},
    {"name": "the table given as the input in another letter case is refused",
     "dir": "\\SAME", "command": "\\QUORVEX T.CXM t.cxm",
     "lines": ["The table file is the input file itself: t.cxm"], "status": 14},
    {"name": "the table given as the input by a whole path and one through .. is refused",
     "dir": "\\SAME", "command": "\\QUORVEX C:\\SAME\\T.CXM ..\\SAME\\t.cxm",
     "lines": ["The table file is the input file itself: ..\\SAME\\t.cxm"], "status": 14},
    {"name": "DOS 3.0 stores the program path",
     "dir": "\\DOS3", "before": ["VER SET 3 0", "SET PATH=C:\\BIN;Z:\\"],
     "command": "QUORVEX in.dat",
     "lines": ["Done, 2 character(s) has been swapped."], "status": 0,
     "after": {"DOS3/in.dat": "ehllo"}},
    {"name": "DOS 2: no program path, so the default table is .cxm",
     "dir": "\\", "before": ["VER SET 2 0"], "command": "QUORVEX in.dat",
     "lines": ["Unable to open the table file: .cxm"], "status": 6},
    {"name": "DOS 2: the usage text has an empty name",
     "dir": "\\", "command": "QUORVEX", "lines": ["@usage "], "status": 2},
    {"name": "DOS 2: a given table works",
     "dir": "\\DOS2", "command": "\\QUORVEX in.dat t.cxm",
     "lines": ["Done, 2 character(s) has been swapped."], "status": 0,
     "after": {"DOS2/in.dat": "bac"}},
    {"name": "DOS 2: the table given as the input in another letter case is refused",
     "dir": "\\SAME", "command": "\\QUORVEX T.CXM t.cxm",
     "lines": ["The table file is the input file itself: t.cxm"], "status": 14},
]


def expected_output(case):
    if case.get("bare"):
        return b""
    lines = []
    for line in case["lines"]:
        if line.startswith("@usage "):
            lines += [u.format(name=line[len("@usage "):]) for u in USAGE]
        else:
            lines.append(line)
    return b"".join(l.encode("latin-1") + b"\r\n" for l in BANNER + lines)


def make_sparse(path):
    """The file of BIG_SIZE bytes, BIG_START and then a hole; False (and no
    file) where the file system would store the hole."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    probe = path + ".probe"
    with open(probe, "wb") as f:
        f.truncate(16 << 20)
    sparse = os.stat(probe).st_blocks * 512 < (1 << 20)
    os.remove(probe)
    if not sparse:
        return False
    with open(path, "wb") as f:
        f.write(BIG_START)
        f.truncate(BIG_SIZE)
    return True


def big_unchanged(path):
    with open(path, "rb") as f:
        start = f.read(len(BIG_START))
    return start == BIG_START and os.path.getsize(path) == BIG_SIZE


def snapshot(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            if rel.split("/")[0] in (dosbox_batch.OUT_DIR, "RUN.BAT", "LEVEL.BAT") or rel == BIG:
                continue
            with open(os.path.join(folder, name), "rb") as f:
                found[rel.lower()] = f.read()
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built QUORVEX.EXE")
    parser.add_argument("--qvtable", required=True, help="the built QVTABLE.EXE")
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()
    programs = {}
    for name, path in (("@exe", options.exe), ("@qvtable", options.qvtable)):
        with open(path, "rb") as f:
            programs[name] = f.read()

    root = tempfile.mkdtemp(prefix="dos-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        expected = {}
        for rel, text in FILES.items():
            data = programs.get(text, text.encode("latin-1"))
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "wb") as f:
                f.write(data)
            expected[rel.lower()] = data
        big = make_sparse(os.path.join(root, BIG))
        cases = [c for c in CASES if big or not c.get("big")]
        problems_not_run = [] if big else part_not_run(
            "the file system of the work folder keeps no sparse files: no file past 4 GiB")
        results = dosbox_batch.run(root, cases, options.timeout)

        failed = len(problems_not_run)
        for problem in problems_not_run:
            print("FAILED " + problem)
        for case, (out, status) in zip(cases, results):
            problems = []
            if case.get("big") and not big_unchanged(os.path.join(root, BIG)):
                problems.append("the file past 4 GiB was changed")
            want = expected_output(case)
            if out != want:
                problems.append("printed %r, expected %r" % (out, want))
            if status != case["status"]:
                problems.append("status %r, expected %r" % (status, case["status"]))
            for rel, text in case.get("after", {}).items():
                if text is None:
                    expected.pop(rel.lower(), None)
                else:
                    expected[rel.lower()] = text.encode("latin-1")
            print("%-6s %s" % ("ok" if not problems else "FAILED", case["name"]))
            for p in problems:
                print("         " + p)
            failed += bool(problems)

        # The files afterwards, as one more check.
        now = snapshot(root)
        wrong = [rel for rel in sorted(set(expected) | set(now)) if expected.get(rel) != now.get(rel)]
        print("%-6s %s" % ("ok" if not wrong else "FAILED", "files afterwards"))
        for rel in wrong:
            print("         file %s holds %r, expected %r" % (
                rel, (now.get(rel) or b"")[:80], (expected.get(rel) or b"")[:80]))
        failed += bool(wrong)
        print("%d passed, %d failed" % (len(cases) + 1 - failed, failed))
        return 1 if failed else 0
    finally:
        remove_tree(root)


if __name__ == "__main__":
    sys.exit(main())
