#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the end-to-end case table (cases.json) against one build of the tool.

Each case gets a folder of its own holding its files and a copy of the
executable, so that a default table can lie beside it.  A runner knows how to
start the build on its platform (natively, under Wine, under DOSBox), how its
lines end and what its own path looks like to the program; the checks are the
same for all of them: the exact bytes printed, the exit status, and every file
afterwards.
"""
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BANNER = ["Quorvex v0.2", "Copyright (c) 2026 the Quorvex developers", ""]
USAGE = ["{name} Filename Tablefile",
         "Tablefile is optional, by default a .cxm named after this executable is used"]


def content(described):
    """Bytes of a file as the table writes them."""
    if isinstance(described, list):
        return b"".join(content(part) for part in described)
    if isinstance(described, dict):
        unit = content(described["repeat"])
        whole, rest = divmod(described["size"], len(unit))
        return unit * whole + unit[:rest]
    return described.encode("latin-1")


def run_native(exe_paths, items, timeout):
    results = []
    for exe, (folder, args, runs) in zip(exe_paths, items):
        out, status = b"", None
        for _ in range(runs):
            done = subprocess.run([exe] + args, cwd=folder, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  timeout=timeout)
            if done.stderr:
                out = b"<stderr> " + done.stderr
                break
            out, status = done.stdout, done.returncode
        results.append((out, status))
    return results


# What a runner leaves out is as on POSIX: the program names its default
# table by its real path, and the usage text by its upper-cased file name.
RUNNER_DEFAULTS = {
    "default_table": lambda folder, exe: os.path.splitext(os.path.realpath(exe))[0] + ".cxm",
    "default_table_file": lambda folder, copy: os.path.splitext(copy)[0] + ".cxm",
    "usage_name": lambda exe: os.path.splitext(os.path.basename(exe))[0].upper(),
}

# name -> how to start the build, how its lines end, and where it looks for
# its default table when its copy lies in `folder`.  Other platforms add
# their entries from runners_*.py beside this file.
RUNNERS = {
    "native": {
        "run": run_native,
        "eol": b"\n",
    },
}


def remove_tree(folder):
    """Removes a work folder, files made read-only by a case included."""
    for root, dirs, files in os.walk(folder):
        for name in files:
            os.chmod(os.path.join(root, name), stat.S_IRUSR | stat.S_IWUSR)
    shutil.rmtree(folder, ignore_errors=True)


def load_platform_runners():
    for name in sorted(os.listdir(HERE)):
        if name.startswith("runners_") and name.endswith(".py"):
            scope = {"__file__": os.path.join(HERE, name)}
            with open(os.path.join(HERE, name)) as source:
                exec(compile(source.read(), name, "exec"), scope)
            RUNNERS.update(scope["RUNNERS"])


def snapshot(folder, skip):
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if rel.lower() not in skip:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found


def prepare(case, folder, exe, runner):
    os.makedirs(folder)
    for name in case.get("dirs", []):
        os.makedirs(os.path.join(folder, name))
    for name, described in case.get("files", {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content(described))
    copy = os.path.join(folder, case.get("exe_dir", ""), os.path.basename(exe))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    shutil.copy2(exe, copy)
    if "default_table" in case:
        with open(runner["default_table_file"](folder, copy), "wb") as f:
            f.write(content(case["default_table"]))
    for name in case.get("readonly", []):
        os.chmod(os.path.join(folder, name), 0o444)
    return copy


def expected_output(case, runner, copy):
    lines = []
    for line in case["lines"]:
        if line == "@usage":
            lines += [u.format(name=runner["usage_name"](copy)) for u in USAGE]
        else:
            lines.append(line.replace("@default_table", runner["default_table"](os.path.dirname(copy), copy)))
    eol = runner["eol"]
    return b"".join(l.encode("latin-1") + eol for l in BANNER + lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built executable")
    parser.add_argument("--runner", default="native")
    parser.add_argument("--cases", default=os.path.join(HERE, "cases.json"))
    parser.add_argument("--only", help="run the cases whose name holds this text")
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()
    load_platform_runners()
    runner = dict(RUNNER_DEFAULTS, **RUNNERS[options.runner])
    with open(options.cases) as f:
        cases = json.load(f)["cases"]
    if options.only:
        cases = [c for c in cases if options.only in c["name"]]
    # A runner may skip the cases its platform cannot express; each is named
    # with the reason.
    skipped = 0
    if "skip" in runner:
        kept = []
        for case in cases:
            reason = runner["skip"](case)
            if reason:
                print("skip   %s: %s" % (case["name"], reason))
                skipped += 1
            else:
                kept.append(case)
        cases = kept

    work = tempfile.mkdtemp(prefix="e2e-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        copies, items = [], []
        for number, case in enumerate(cases, 1):
            folder = os.path.join(work, "c%03d" % number)
            copies.append(prepare(case, folder, options.exe, runner))
            args = list(case["args"])
            items.append((folder, args, case.get("runs", 1)))
        results = runner["run"](copies, items, options.timeout)

        failed = 0
        for case, copy, (folder, _, _), (out, status) in zip(cases, copies, items, results):
            problems = []
            want = expected_output(case, runner, copy)
            if out != want:
                problems.append("printed %r, expected %r" % (out, want))
            if status != case["status"]:
                problems.append("status %r, expected %r" % (status, case["status"]))
            skip = {os.path.relpath(copy, folder).lower()}
            skip.add(os.path.relpath(runner["default_table_file"](folder, copy), folder).lower())
            skip.update(runner.get("own_files", []))
            files = {n: content(s) for n, s in case.get("files", {}).items()}
            if case.get("runs", 1) % 2 == 1:
                files.update({n: content(s) for n, s in case.get("after", {}).items()})
            now = snapshot(folder, skip)
            for name in sorted(set(files) | set(now)):
                if files.get(name) != now.get(name):
                    problems.append("file %s holds %r, expected %r" % (
                        name, (now.get(name) or b"")[:80], (files.get(name) or b"")[:80]))
            verdict = "ok" if not problems else "FAILED"
            print("%-6s %s" % (verdict, case["name"]))
            for p in problems:
                print("         " + p)
            failed += bool(problems)
        print("%d passed, %d failed" % (len(cases) - failed, failed)
              + (", %d skipped" % skipped if skipped else ""))
        return 1 if failed else 0
    finally:
        remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
