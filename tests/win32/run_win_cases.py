#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the cases that only the Windows build has (cases.json beside this
file) against quorvex.exe under Wine: sharing with other processes, the
start-up's splitting of a command line given byte for byte, the module's own
name and path, and an input past 4 GiB.

Checks, as for the shared case table: the exact bytes printed (each line
ending in CR LF), the exit status, and every file afterwards.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import run_cases  # noqa: E402
import runners_wine  # noqa: E402

RUNNER = dict(run_cases.RUNNER_DEFAULTS, **runners_wine.RUNNERS["wine"])
CHECK_BLOCK = 1 << 24


def prepare(case, folder, exe):
    """Lays out the case's files and its copy of the program; gives the copy."""
    os.makedirs(folder)
    for name, described in case.get("files", {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(run_cases.content(described))
    where = run_cases.content(case.get("exe", os.path.basename(exe))).decode("latin-1")
    copy = os.path.join(folder, *where.split("/"))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    shutil.copy2(exe, copy)
    if "default_table" in case:
        with open(os.path.splitext(copy)[0] + ".cxm", "wb") as f:
            f.write(run_cases.content(case["default_table"]))
    sparse = case.get("sparse")
    if sparse:
        with open(os.path.join(folder, sparse["file"]), "wb") as f:
            f.truncate(sparse["size"])
            for offset, text in sparse["at"].items():
                f.seek(int(offset))
                f.write(run_cases.content(text))
    return copy


def command(case, copy, helper, control):
    """What Wine starts: the copy with the case's arguments, or the helper
    that holds files open and hands the copy its command line verbatim."""
    if "cmdline" not in case and not case.get("hold_read") and not case.get("hold_write"):
        return [copy] + case.get("args", [])
    line = case.get("cmdline")
    if line is None:
        line = " ".join(["qv"] + case.get("args", []))
    with open(control, "wb") as f:
        f.write(line.encode("latin-1"))
    held = []
    for name in case.get("hold_read", []):
        held += ["-r", name]
    for name in case.get("hold_write", []):
        held += ["-w", name]
    return [helper, runners_wine.windows_path(copy), runners_wine.windows_path(control)] + held


def check_sparse(folder, sparse):
    """The size, the bytes at the given offsets, and the fill everywhere else
    (counted block by block, so the file is never held in memory)."""
    problems = []
    path = os.path.join(folder, sparse["file"])
    if os.path.getsize(path) != sparse["size"]:
        problems.append("%s has %d bytes, expected %d" % (
            sparse["file"], os.path.getsize(path), sparse["size"]))
        return problems
    fill = run_cases.content(sparse["fill_after"])
    patched = 0
    with open(path, "rb") as f:
        for offset, text in sparse["after_at"].items():
            want = run_cases.content(text)
            f.seek(int(offset))
            got = f.read(len(want))
            if got != want:
                problems.append("%s holds %r at %s, expected %r" % (sparse["file"], got, offset, want))
            patched += len(want) - want.count(fill)
        f.seek(0)
        filled = 0
        while True:
            block = f.read(CHECK_BLOCK)
            if not block:
                break
            filled += block.count(fill)
    if filled != sparse["size"] - patched:
        problems.append("%s holds %d bytes of %r, expected %d" % (
            sparse["file"], filled, fill, sparse["size"] - patched))
    return problems


def expected_output(case, copy):
    lines = [l.replace("@exe", runners_wine.windows_path(copy)) for l in case["lines"]]
    return run_cases.expected_output(dict(case, lines=lines), RUNNER, copy)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built quorvex.exe")
    parser.add_argument("--helper", required=True, help="the built qvhelp.exe")
    parser.add_argument("--cases", default=os.path.join(HERE, "cases.json"))
    parser.add_argument("--only", help="run the cases whose name holds this text")
    parser.add_argument("--timeout", type=float, default=600)
    options = parser.parse_args()
    helper = os.path.abspath(options.helper)
    with open(options.cases) as f:
        cases = json.load(f)["cases"]
    if options.only:
        cases = [c for c in cases if options.only in c["name"]]

    work = tempfile.mkdtemp(prefix="win-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    failed = 0
    try:
        os.makedirs(os.path.join(work, "control"))
        with runners_wine.wine_session() as (wine, env):
            for number, case in enumerate(cases, 1):
                folder = os.path.join(work, "c%03d" % number)
                copy = prepare(case, folder, options.exe)
                control = os.path.join(work, "control", "c%03d.txt" % number)
                out, status = runners_wine.run_in_wine(
                    wine, env, command(case, copy, helper, control), folder, options.timeout)

                problems = []
                want = expected_output(case, copy)
                if out != want:
                    problems.append("printed %r, expected %r" % (out, want))
                if status != case["status"]:
                    problems.append("status %r, expected %r" % (status, case["status"]))
                skip = {os.path.relpath(copy, folder).lower(),
                        os.path.relpath(os.path.splitext(copy)[0] + ".cxm", folder).lower()}
                files = {n: run_cases.content(s) for n, s in case.get("files", {}).items()}
                files.update({n: run_cases.content(s) for n, s in case.get("after", {}).items()})
                if "sparse" in case:
                    skip.add(case["sparse"]["file"].lower())
                    problems += check_sparse(folder, case["sparse"])
                now = run_cases.snapshot(folder, skip)
                for name in sorted(set(files) | set(now)):
                    if files.get(name) != now.get(name):
                        problems.append("file %s holds %r, expected %r" % (
                            name, (now.get(name) or b"")[:80], (files.get(name) or b"")[:80]))
                shutil.rmtree(folder, ignore_errors=True)

                print("%-6s %s" % ("ok" if not problems else "FAILED", case["name"]), flush=True)
                for p in problems:
                    print("         " + p)
                failed += bool(problems)
        print("%d passed, %d failed" % (len(cases) - failed, failed))
        return 1 if failed else 0
    finally:
        run_cases.remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
