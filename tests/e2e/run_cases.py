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
import sys
import tempfile

from qvtest import (naming, runners_dosbox, runners_emulator, runners_native, runners_valgrind,
                    runners_wine, texts)
from qvtest.as_root import as_root_prefix
from qvtest.case_files import content, remove_tree, snapshot
from qvtest.not_run import part_not_run

HERE = os.path.dirname(os.path.abspath(__file__))


# What a runner leaves out is as on POSIX: the program names its default
# table by its real path, and the usage text by its upper-cased file name.
RUNNER_DEFAULTS = {
    "default_table": lambda folder, exe: naming.default_table(os.path.realpath(exe)),
    "default_table_file": lambda folder, copy: naming.default_table(copy),
    "usage_name": naming.program_name,
}

# name -> how to start the build, how its lines end, and where it looks for
# its default table when its copy lies in `folder`, from the runners_*.py
# of qvtest.  "run": a function of (exe_paths, items, timeout) that
# hands back (stdout, status) or (stdout, status, stderr) for each case;
# "reasons": each kind of failure's texts in the reason line on standard
# error; "skip": why the platform cannot express a case, or None.  "links":
# the build can be started through a symbolic link; "prefixes": its run
# function takes a command prefix per case (to run a case as root of a user
# namespace); "stdin": it can feed a case's "stdin" bytes to the program (a
# table given as /dev/stdin comes through a pipe); "file_links": the
# program's system sees the host's hard and symbolic links of a case's files.
RUNNERS = {}
for _module in (runners_native, runners_valgrind, runners_emulator, runners_wine,
                runners_dosbox):
    RUNNERS.update(_module.RUNNERS)


def prepare(case, folder, exe, runner):
    os.makedirs(folder)
    for name in case.get("dirs", []):
        os.makedirs(os.path.join(folder, name))
    for name, described in case.get("files", {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content(described))
    for name, target in case.get("hard_links", {}).items():
        os.link(os.path.join(folder, target), os.path.join(folder, name))
    for name, target in case.get("symlinks", {}).items():
        os.symlink(target, os.path.join(folder, name))
    copy = os.path.join(folder, case.get("exe_dir", ""), os.path.basename(exe))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    shutil.copy2(exe, copy)
    if "default_table" in case:
        with open(runner["default_table_file"](folder, copy), "wb") as f:
            f.write(content(case["default_table"]))
    for name in case.get("readonly", []):
        os.chmod(os.path.join(folder, name), 0o444)
    return copy


def start_path(case, folder, copy):
    """What the case starts: its copy, or a link to it in the folder that
    "link" names (the copy's own name again, so only the folder differs)."""
    if "link" not in case:
        return copy
    folder = os.path.join(folder, case["link"])
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(folder, os.path.basename(copy))
    os.symlink(os.path.relpath(copy, folder), link)
    return link


def root_prefix(case, runner):
    """For a case with a read-only file, run by an ordinary user: the prefix
    that runs it as root of a user namespace, so that the tool's own check
    refuses the file, as it does for root, and not only the system; and the
    problems of a case that cannot have one here (see part_not_run)."""
    if not case.get("readonly") or not runner.get("prefixes"):
        return [], []
    prefix = as_root_prefix()
    if prefix is None:
        return [], part_not_run(
            "%s: no user namespace here, the system refuses the file before the tool's own "
            "read-only check" % case["name"])
    return prefix, []


def default_table_name(runner, folder, copy):
    """The default table's name in the case folder, which "@default_table_file"
    in a case's arguments stands for."""
    return os.path.relpath(runner["default_table_file"](folder, copy), folder)


def linked(case, files):
    """The files a case expects afterwards, its links among them: each holds
    what its target holds."""
    links = dict(case.get("hard_links", {}), **case.get("symlinks", {}))
    return dict(files, **{name: files[target] for name, target in links.items()})


def expected_output(case, runner, copy):
    lines = []
    for line in case["lines"]:
        if line == "@usage":
            lines += [u.format(name=runner["usage_name"](copy)) for u in texts.USAGE]
        else:
            lines.append(line.replace("@default_table", runner["default_table"](os.path.dirname(copy), copy)))
    return texts.printed(texts.BANNER + lines, runner["eol"])


def expected_reasons(case, runner, copy):
    """The standard error a case may print: its reason line in each text the
    runner accepts for its kind, or nothing."""
    if "reason" not in case:
        return [b""]
    name, kind = case["reason"][:2]
    hint = texts.reason_hint(name, case.get("status"))
    name = name.replace("@default_table", runner["default_table"](os.path.dirname(copy), copy))
    return [("quorvex: %s: %s%s" % (name, text, hint)).encode("latin-1") + runner["eol"]
            for text in runner["reasons"][kind]]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built executable")
    parser.add_argument("--runner", default="native")
    parser.add_argument("--cases", default=os.path.join(HERE, "cases.json"))
    parser.add_argument("--only", help="run the cases whose name holds this text")
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()
    runner = dict(RUNNER_DEFAULTS, **RUNNERS[options.runner])
    with open(options.cases) as f:
        cases = json.load(f)["cases"]
    if options.only:
        cases = [c for c in cases if options.only in c["name"]]
    # A runner may skip the cases its platform cannot express; each is named
    # with the reason.
    skipped = 0
    kept = []
    for case in cases:
        reason = runner["skip"](case) if "skip" in runner else None
        if "link" in case and not runner.get("links"):
            reason = "this runner cannot start the program through a symbolic link"
        if "stdin" in case and not runner.get("stdin"):
            reason = "this runner cannot feed the program's standard input"
        if ("hard_links" in case or "symlinks" in case) and not runner.get("file_links"):
            reason = "this runner's system has no links of files"
        if reason:
            print("skip   %s: %s" % (case["name"], reason))
            skipped += 1
        else:
            kept.append(case)
    cases = kept

    work = tempfile.mkdtemp(prefix="e2e-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        copies, starts, prefixes, items, early = [], [], [], [], []
        for number, case in enumerate(cases, 1):
            folder = os.path.join(work, "c%03d" % number)
            copies.append(prepare(case, folder, options.exe, runner))
            starts.append(start_path(case, folder, copies[-1]))
            prefix, problems = root_prefix(case, runner)
            prefixes.append(prefix)
            early.append(problems)
            args = [default_table_name(runner, folder, copies[-1]) if a == "@default_table_file" else a
                    for a in case["args"]]
            items.append((folder, args, case.get("runs", 1)))
        extra = {"prefixes": prefixes} if runner.get("prefixes") else {}
        if runner.get("stdin"):
            extra["stdins"] = [content(c["stdin"]) if "stdin" in c else None for c in cases]
        results = runner["run"](starts, items, options.timeout, **extra)

        failed = 0
        for case, copy, (folder, _, _), result, problems in zip(cases, copies, items, results, early):
            out, status = result[:2]
            want = expected_output(case, runner, copy)
            if out != want:
                problems.append("printed %r, expected %r" % (out, want))
            # Runners that keep standard error apart hand it back third.
            if len(result) > 2 and result[2] not in expected_reasons(case, runner, copy):
                problems.append("wrote %r to standard error, expected %r" % (
                    result[2], expected_reasons(case, runner, copy)[0]))
            if status != case["status"]:
                problems.append("status %r, expected %r" % (status, case["status"]))
            skip = {os.path.relpath(copy, folder).lower()}
            if "link" in case:
                skip.add(os.path.join(case["link"], os.path.basename(copy)).lower())
            # The default table is checked only where it is the input too.
            files = {n: content(s) for n, s in case.get("files", {}).items()}
            if "@default_table_file" in case["args"]:
                files[default_table_name(runner, folder, copy)] = content(case["default_table"])
            else:
                skip.add(default_table_name(runner, folder, copy).lower())
            skip.update(runner.get("own_files", []))
            if case.get("runs", 1) % 2 == 1:
                files.update({n: content(s) for n, s in case.get("after", {}).items()})
            files = linked(case, files)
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
