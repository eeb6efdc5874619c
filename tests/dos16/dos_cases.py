#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""DOS-only cases of QUORVEX.EXE, all in one DOSBox start.

What the shared case table cannot show: the program path that DOS stores
behind the environment (the default table of a program at C:\\ or found
through PATH), the command tail split by the program's own start-up (blanks,
tabs, quotes, backslashes), DOS 2, which stores no program path (set with
DOSBox's VER SET), and the table given as the input under another spelling
of its name, which DOS 3 and later canonicalize (TRUENAME) and DOS 2 only
upper-cases.  Every line printed must end in CR LF.

The cases run in order in one mounted folder; each one's files lie in a
folder of its own, except those about the program at C:\\.
"""
import argparse
import os
import sys
import tempfile

from qvtest import dosbox_batch
from qvtest.case_files import remove_tree
from qvtest.texts import BANNER, HELP_TABLES, USAGE
# With " in.dat " before it, the longest tail DOS passes: 126 bytes.
LONG = "T" * 114 + ".CXM"

# Files of the mounted folder before the run; "@exe" is a copy of the program.
FILES = {
    "QUORVEX.EXE": "@exe",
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
    lines = []
    for line in case["lines"]:
        if line.startswith("@usage "):
            lines += [u.format(name=line[len("@usage "):]) for u in USAGE]
        else:
            lines.append(line)
    return b"".join(l.encode("latin-1") + b"\r\n" for l in BANNER + lines)


def snapshot(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            if rel.split("/")[0] in (dosbox_batch.OUT_DIR, "RUN.BAT", "LEVEL.BAT"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                found[rel.lower()] = f.read()
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built QUORVEX.EXE")
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()
    with open(options.exe, "rb") as f:
        program = f.read()

    root = tempfile.mkdtemp(prefix="dos-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        expected = {}
        for rel, text in FILES.items():
            data = program if text == "@exe" else text.encode("latin-1")
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "wb") as f:
                f.write(data)
            expected[rel.lower()] = data
        results = dosbox_batch.run(root, CASES, options.timeout)

        failed = 0
        for case, (out, status) in zip(CASES, results):
            problems = []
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
        print("%d passed, %d failed" % (len(CASES) + 1 - failed, failed))
        return 1 if failed else 0
    finally:
        remove_tree(root)


if __name__ == "__main__":
    sys.exit(main())
