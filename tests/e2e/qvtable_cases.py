#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the table tool's case table (qvtable_cases.json) against one build.

  qvtable_cases.py --runner native|wine|dosbox|freedos --qvtable QV --quorvex Q

A case is a folder of files and a list of steps, each a run of qvtable or
of quorvex in that folder, in order: the tables a step makes are run by the
next ones, on a file that holds every byte value.  Each step's exit status
is checked, and where the case gives them its standard output (exact
lines, or lines it must hold) and its line on standard error (where the
runner brings standard error back: not under DOSBox).  Afterwards every
file of the folder must be as the case says: "after" gives new contents,
"made" names files whose content the steps running them have checked, and
all others stay as they were; "links" gives files that are another name
(a hard link) of a file of "files", "dirs" folders made first (their files
are in "files").  A step's "dos" gives what differs where DOS runs it.
All cases of a build run in one start of DOSBox, or one FreeDOS boot.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
from qvtest import dosbox_batch, runners_wine

ALL = bytes(range(256))


def content(described):
    """A file's bytes: text in Latin-1, a list of parts, or every byte value
    in order with a map applied: {"all": {"from": F, "to": T}} (F[i]
    becomes T[i]) or {"all": {"add": N}} (each byte plus N, modulo 256)."""
    if isinstance(described, list):
        return b"".join(content(part) for part in described)
    if isinstance(described, dict) and "all" in described:
        how = described["all"]
        if "add" in how:
            return bytes((b + how["add"]) % 256 for b in ALL)
        return ALL.translate(bytes.maketrans(how["from"].encode("latin-1"),
                                             how["to"].encode("latin-1")))
    if isinstance(described, dict):
        unit = content(described["repeat"])
        whole, rest = divmod(described["size"], len(unit))
        return unit * whole + unit[:rest]
    return described.encode("latin-1")


def snapshot(folder, skip):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), folder).lower()
            if rel not in skip:
                with open(os.path.join(root, name), "rb") as f:
                    found[rel] = f.read()
    return found


# --- How each build is started ------------------------------------------
# A runner gets the work folder, the steps, each (case folder, program
# ("qvtable" or "quorvex"), arguments), and the programs' file names in a
# case folder, and hands back per step (stdout, status, stderr or None).


def run_native(work, steps, names, timeout):
    results = []
    for folder, program, args in steps:
        exe = os.path.join(folder, names[program])
        done = subprocess.run([exe] + args, cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        results.append((done.stdout, done.returncode, done.stderr))
    return results


def run_wine(work, steps, names, timeout):
    results = []
    with runners_wine.wine_session() as (wine, env):
        for folder, program, args in steps:
            exe = os.path.join(folder, names[program])
            results.append(runners_wine.run_in_wine(wine, env, [exe] + args, folder, timeout))
    return results


def dos_command(program, args):
    return " ".join([program.upper()] + [dosbox_batch.dos_word(a) for a in args])


def run_dosbox(work, steps, names, timeout):
    batch = [{"dir": "\\" + os.path.basename(folder).upper(), "command": dos_command(program, args)}
             for folder, program, args in steps]
    return [(out, status, None) for out, status in
            dosbox_batch.run(work, batch, timeout + 2 * len(batch))]


def run_freedos(work, steps, names, timeout):
    from qvtest import freedos_machine as machine
    files, folders = {}, []
    for folder in sorted({s[0] for s in steps}):
        top = os.path.basename(folder).upper()
        folders.append(top)
        for root, dirs, names_here in os.walk(folder):
            rel = os.path.relpath(root, folder)
            inside = top if rel == "." else top + "/" + rel.replace(os.sep, "/").upper()
            folders += sorted(inside + "/" + d.upper() for d in dirs)
            for name in names_here:
                with open(os.path.join(root, name), "rb") as f:
                    files[inside + "/" + name.upper()] = f.read()
    errto = None
    if os.environ.get("QUORVEX_FREEDOS_ERRTO"):
        with open(os.environ["QUORVEX_FREEDOS_ERRTO"], "rb") as f:
            errto = f.read()
    batch = []
    for folder, program, args in steps:
        step = {"dir": "\\" + os.path.basename(folder).upper(),
                "command": dos_command(names[program] if errto else program, args)}
        if errto:
            step["stderr"] = True
        batch.append(step)
    with tempfile.TemporaryDirectory(prefix="freedos-", dir=work) as scratch:
        results, after = machine.run_steps(scratch, files, batch, timeout + 2 * len(batch),
                                           folders=folders, errto=errto)
    # The disk's files back over the case folders, as the run left them.
    for folder in {s[0] for s in steps}:
        top = os.path.basename(folder).upper() + "/"
        for root, _, names_here in os.walk(folder):
            for name in names_here:
                os.remove(os.path.join(root, name))
        for rel, data in after.items():
            if rel.startswith(top):
                path = os.path.join(folder, *rel[len(top):].lower().split("/"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
    return [(r[0], r[1], r[2] if errto and len(r) > 2 else None) for r in results]


# name -> (run, line end, whether names keep to 8.3, path separator,
# program file names in a case folder).
RUNNERS = {
    "native": (run_native, b"\n", False, "/", {"qvtable": "qvtable", "quorvex": "quorvex"}),
    "wine": (run_wine, b"\r\n", False, "\\", {"qvtable": "qvtable.exe", "quorvex": "quorvex.exe"}),
    "dosbox": (run_dosbox, b"\r\n", True, "\\", {"qvtable": "QVTABLE.EXE", "quorvex": "QUORVEX.EXE"}),
    "freedos": (run_freedos, b"\r\n", True, "\\", {"qvtable": "QVTABLE.EXE", "quorvex": "QUORVEX.EXE"}),
}


def fill(text, case, dos, sep):
    """A case's text with {second} (the second table's name on this build),
    each other {NAME} of its "names" (a name as DOS and as the others write
    it) and {sep} (its path separator) put in."""
    names = dict(case.get("names", {}), second=case.get("second", {}))
    for key, name in names.items():
        text = text.replace("{%s}" % key, name.get("dos" if dos else "other", ""))
    return text.replace("{sep}", sep)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runner", choices=sorted(RUNNERS), default="native")
    parser.add_argument("--qvtable", required=True)
    parser.add_argument("--quorvex", required=True)
    parser.add_argument("--cases", default=os.path.join(HERE, "qvtable_cases.json"))
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()
    run, eol, dos, sep, names = RUNNERS[options.runner]
    if options.runner == "freedos":
        from qvtest import freedos_machine as machine
        reason = machine.missing()
        if reason:
            return machine.skip_or_fail(reason)
    with open(options.cases) as f:
        cases = json.load(f)["cases"]

    work = tempfile.mkdtemp(prefix="qvtable-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        steps, owners = [], []
        for number, case in enumerate(cases, 1):
            folder = os.path.join(work, "c%03d" % number)
            os.makedirs(folder)
            for name in case.get("dirs", []):
                os.makedirs(os.path.join(folder, fill(name, case, dos, sep)))
            for name, described in case.get("files", {}).items():
                with open(os.path.join(folder, fill(name, case, dos, sep)), "wb") as f:
                    f.write(content(described))
            # A second name of a file: where the build writes through the
            # old file, its other name shows it.  FreeDOS gets it as a copy.
            for name, target in case.get("links", {}).items():
                os.link(os.path.join(folder, fill(target, case, dos, sep)),
                        os.path.join(folder, fill(name, case, dos, sep)))
            for program, source in (("qvtable", options.qvtable), ("quorvex", options.quorvex)):
                shutil.copy2(source, os.path.join(folder, names[program]))
            for index, step in enumerate(case["steps"]):
                if dos:
                    step = dict(step, **step.get("dos", {}))
                args = [fill(a, case, dos, sep) for a in step["args"]]
                steps.append((folder, step["run"], args))
                owners.append((case, index))
        results = run(work, steps, names, options.timeout)

        problems = {}
        for (case, index), (out, status, err) in zip(owners, results):
            step = case["steps"][index]
            if dos:
                step = dict(step, **step.get("dos", {}))
            mine = problems.setdefault(case["name"], [])
            where = "step %d (%s %s)" % (index + 1, step["run"], " ".join(step["args"]))
            if status != step.get("status", 0):
                mine.append("%s: status %r, expected %r; printed %r %r" % (
                    where, status, step.get("status", 0), out[-300:], err))
            lines = out.split(eol)
            if "lines" in step:
                want = b"".join(fill(l, case, dos, sep).encode("latin-1") + eol
                                for l in step["lines"])
                if out != want:
                    mine.append("%s: printed %r, expected %r" % (where, out, want))
            for line in step.get("has", []):
                if fill(line, case, dos, sep).encode("latin-1") not in lines:
                    mine.append("%s: no line %r in %r" % (where, line, out[:400]))
            if err is not None:
                want_err = step.get("err")
                if want_err is None and err != b"":
                    mine.append("%s: wrote %r to standard error" % (where, err))
                elif want_err is not None:
                    want_err = fill(want_err, case, dos, sep).encode("latin-1")
                    whole = step.get("err_start") is None
                    if (whole and err != want_err + eol) or (
                            not whole and not (err.startswith(want_err) and err.endswith(eol)
                                               and err.count(b"\n") == 1)):
                        mine.append("%s: wrote %r to standard error, expected %r" % (
                            where, err, want_err))
        failed = 0
        for number, case in enumerate(cases, 1):
            folder = os.path.join(work, "c%03d" % number)
            mine = problems.get(case["name"], [])
            skip = {n.lower() for n in names.values()}
            want = {fill(n, case, dos, sep).lower(): content(d)
                    for n, d in case.get("files", {}).items()}
            want.update({fill(n, case, dos, sep).lower(): content(case["files"][t])
                         for n, t in case.get("links", {}).items()})
            want.update({fill(n, case, dos, sep).lower(): content(d)
                         for n, d in case.get("after", {}).items()})
            made = {fill(n, case, dos, sep).lower() for n in case.get("made", [])}
            now = snapshot(folder, skip)
            for name in sorted(set(want) | set(now) | made):
                if name in made:
                    if name not in now:
                        mine.append("no file %s" % name)
                elif want.get(name) != now.get(name):
                    mine.append("file %s holds %r, expected %r" % (
                        name, (now.get(name) or b"")[:80], (want.get(name) or b"")[:80]))
            print("%-6s %s" % ("ok" if not mine else "FAILED", case["name"]))
            for p in mine:
                print("         " + p)
            failed += bool(mine)
        print("%d passed, %d failed" % (len(cases) - failed, failed))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
