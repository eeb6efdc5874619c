#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""QUORVEX.EXE on FreeDOS under QEMU: the shared case table and DOS-only cases.

  freedos_cases.py --exe QUORVEX.EXE --suite e2e    tests/e2e/cases.json
  freedos_cases.py --exe QUORVEX.EXE --suite dos    the cases below
  freedos_cases.py ... --launcher CLOSE1.COM        (for the dos suite)

The dos suite runs on two FAT16 disks, of 2 KiB and of 16 KiB clusters, one
boot each: the FAT attributes (read-only: status 3 and the file unchanged;
hidden, system: the run works), files that end inside a cluster and exactly
on one, across several chunks, the DOS help flag, and the tool started with
its standard output closed (CLOSE1.COM), where its text must go nowhere.

Without QUORVEX_FREEDOS_IMAGE, QEMU or mtools the test reports itself as
skipped (77); under CI=true it fails instead.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "helpers"))
import freedos_machine as machine  # noqa: E402
import texts  # noqa: E402

BANNER = texts.BANNER
USAGE = [line.format(name="QUORVEX") for line in texts.USAGE]
PATTERN = b"abcdefghij\x00\xff"


def swapped_ab(data):
    """The "ab" table's rule, written directly: a and b trade places."""
    return data.translate(bytes.maketrans(b"ab", b"ba"))


def pattern(size):
    return (PATTERN * (size // len(PATTERN) + 1))[:size]


def cases(cluster):
    """name, folder, files {name: bytes}, attributes, command, lines, status,
    files afterwards ({name: bytes}; None: as before)."""
    table = {"T.CXM": b"ab"}
    done = lambda data: [texts.DONE % (data.count(b"a") + data.count(b"b"))]
    listed = []
    for name, size in (("one cluster exactly", cluster), ("inside a cluster", 3 * cluster + 700),
                       ("two chunks exactly", 65536), ("a chunk and a cluster and a byte",
                                                       32768 + cluster + 1)):
        data = pattern(size)
        listed.append(("file of %d bytes: %s" % (size, name), dict(table, **{"IN.DAT": data}), {},
                       "\\QUORVEX IN.DAT T.CXM", done(data), 0, {"IN.DAT": swapped_ab(data)}))
    small = pattern(5000)
    listed += [
        ("read-only attribute: status 3, file unchanged", dict(table, **{"IN.DAT": small}),
         {"IN.DAT": "+r"}, "\\QUORVEX IN.DAT T.CXM", ["Can't open the input file for writing."], 3, {}),
        ("hidden attribute: the run works", dict(table, **{"IN.DAT": small}), {"IN.DAT": "+h"},
         "\\QUORVEX IN.DAT T.CXM", done(small), 0, {"IN.DAT": swapped_ab(small)}),
        ("system attribute: the run works", dict(table, **{"IN.DAT": small}), {"IN.DAT": "+s"},
         "\\QUORVEX IN.DAT T.CXM", done(small), 0, {"IN.DAT": swapped_ab(small)}),
        ("/? alone prints the usage", {}, {}, "\\QUORVEX /?", ["@usage"], 0, {}),
        ("/? beside a table is a file name", dict(table), {}, "\\QUORVEX /? T.CXM",
         ["Can't open the input file for writing."], 3, {}),
        ("standard output closed: the file holds none of the text", dict(table, **{"IN.DAT": small}),
         {}, "\\CLOSE1 IN.DAT T.CXM", None, 0, {"IN.DAT": swapped_ab(small)}),
        ("standard output closed, empty input: it stays empty", dict(table, **{"IN.DAT": b""}),
         {}, "\\CLOSE1 IN.DAT T.CXM", None, 4, {}),
        ("standard output closed, missing table: no file made", {"IN.DAT": small},
         {}, "\\CLOSE1 IN.DAT NONE.CXM", None, 6, {}),
    ]
    return listed


def expected_output(lines):
    if lines is None:  # standard output closed: nothing reaches the redirection
        return b""
    out = []
    for line in BANNER + lines:
        out += USAGE if line == "@usage" else [line]
    return b"".join(l.encode("latin-1") + b"\r\n" for l in out)


def run_dos_suite(exe, launcher, timeout):
    with open(exe, "rb") as f:
        program = f.read()
    with open(launcher, "rb") as f:
        close1 = f.read()
    failed = total = 0
    for cluster in (2048, 16384):
        listed = cases(cluster)
        files = {"QUORVEX.EXE": program, "CLOSE1.COM": close1}
        attributes = {}
        steps = []
        for number, (name, own, attrs, command, lines, status, after) in enumerate(listed, 1):
            folder = "C%03d" % number
            files.update({folder + "/" + n: d for n, d in own.items()})
            attributes.update({folder + "/" + n: a for n, a in attrs.items()})
            steps.append({"dir": "\\" + folder, "command": command})
        with tempfile.TemporaryDirectory(prefix="freedos-", dir=os.environ.get("QUORVEX_E2E_TMP")) as work:
            results, now = machine.run_steps(work, files, steps, timeout, cluster // 1024,
                                             attributes, ["C%03d" % n for n in range(1, len(listed) + 1)])
        expected = dict(files)
        for number, (name, own, attrs, command, lines, status, after) in enumerate(listed, 1):
            expected.update({"C%03d/%s" % (number, n): d for n, d in after.items()})
        for number, ((name, own, attrs, command, lines, status, after), (out, got)) in enumerate(
                zip(listed, results), 1):
            problems = []
            if out != expected_output(lines):
                problems.append("printed %r, expected %r" % (out[:200], expected_output(lines)))
            if got != status:
                problems.append("status %r, expected %r" % (got, status))
            folder = "C%03d/" % number
            for rel in sorted(set(r for r in list(expected) + list(now) if r.startswith(folder))):
                if expected.get(rel) != now.get(rel):
                    problems.append("file %s holds %r (%s bytes), expected %s bytes" % (
                        rel, (now.get(rel) or b"")[-60:], len(now.get(rel) or b""),
                        len(expected.get(rel) or b"")))
            print("%-6s %d KiB clusters: %s" % ("ok" if not problems else "FAILED", cluster // 1024, name))
            for p in problems:
                print("         " + p)
            failed += bool(problems)
            total += 1
    print("%d passed, %d failed" % (total - failed, failed))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--suite", choices=["e2e", "dos"], required=True)
    parser.add_argument("--launcher", help="CLOSE1.COM, built from close1.S")
    parser.add_argument("--timeout", type=float, default=300)
    options = parser.parse_args()
    reason = machine.missing()
    if reason:
        return machine.skip_or_fail(reason)
    if options.suite == "e2e":
        return subprocess.call([sys.executable, os.path.join(HERE, "..", "e2e", "run_cases.py"),
                                "--runner", "freedos", "--exe", options.exe,
                                "--timeout", str(options.timeout)])
    return run_dos_suite(options.exe, options.launcher, options.timeout)


if __name__ == "__main__":
    sys.exit(main())
