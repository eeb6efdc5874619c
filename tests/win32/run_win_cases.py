#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the cases that only the Windows build has (cases.json beside this
file) against quorvex.exe under Wine: sharing with other processes, the
start-up's splitting of a command line given unit for unit, the module's own
name and path (a start by its short name included), names in other scripts
and paths past 260 characters in every form Windows has, a start without
standard handles, and an input past 4 GiB.

Checks, as for the shared case table: the exact bytes printed (each line
ending in CR LF, names in UTF-8), the reason line on standard error, the
exit status, and every file afterwards.
"""
import argparse
import contextlib
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

from qvtest import naming, runners_wine, texts
from qvtest.as_root import reachable_by_others
from qvtest.case_files import content, remove_tree, snapshot

HERE = os.path.dirname(os.path.abspath(__file__))

CHECK_BLOCK = 1 << 24


def expand(text, names):
    """A case's names, command line and lines with the table's stand-ins
    ("@deep/", "@wide", "@dir", ...) replaced."""
    for stand_in, value in names.items():
        text = text.replace(stand_in, value)
    return text


def stand_ins(table, folder):
    """What the stand-ins mean for the case in `folder`: "@deep/" (and
    "@deep\\" with backslashes) the folders of 'deep', "@dir\\" and "@dir/"
    the case folder's Windows path followed by that separator (and with
    that separator throughout), and each key of 'repeats' its text
    repeated."""
    deep = content(table["deep"]).decode("ascii")
    here = runners_wine.windows_path(folder)
    names = {"@deep/": deep, "@deep\\": deep.replace("/", "\\"), "@dir\\": here + "\\",
             "@dir/": here.replace("\\", "/") + "/"}
    for stand_in, (text, times) in table.get("repeats", {}).items():
        names[stand_in] = text * times
    return names


# What an 'old_time' file's modification time is set to before the run.
OLD_TIME = 978307200  # 2001-01-01


def prepare(case, folder, exe, names):
    """Lays out the case's files and its copy of the program; gives the copy."""
    os.makedirs(folder)
    for name, described in case.get("files", {}).items():
        path = os.path.join(folder, expand(name, names))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(described))
    where = expand(case.get("exe", os.path.basename(exe)), names)
    copy = os.path.join(folder, *where.split("/"))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    shutil.copy2(exe, copy)
    if "default_table" in case:
        with open(naming.default_table(copy, dos_like=True), "wb") as f:
            f.write(content(case["default_table"]))
    sparse = case.get("sparse")
    if sparse:
        with open(os.path.join(folder, sparse["file"]), "wb") as f:
            f.truncate(sparse["size"])
            for offset, text in sparse["at"].items():
                f.seek(int(offset))
                f.write(content(text))
    for name in case.get("readonly", []):
        os.chmod(os.path.join(folder, name), 0o444)
    for name in case.get("old_time", []):
        os.utime(os.path.join(folder, name), (OLD_TIME, OLD_TIME))
    return copy


def unprivileged_user():
    """The account the 'as_user' cases run as: nobody when we are root (Wine
    run as root may write a file without write permission, so only an
    ordinary user meets Windows' own refusal), else None (we are one)."""
    if os.geteuid() != 0:
        return None
    return pwd.getpwnam("nobody")


def hand_over(paths, user):
    for path in paths:
        for folder, dirs, files in os.walk(path) if os.path.isdir(path) else [(path, [], [])]:
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, user.pw_uid, user.pw_gid)


@contextlib.contextmanager
def user_session(user, work):
    """A Wine session for the 'as_user' cases: (wine, env, their work folder).

    As ourselves: the shared session and `work`.  As `user`: Wine runs only in
    a prefix its user owns, so the user gets a prefix, home, temporary and
    work folder of its own, inside the run's Wine folder where the user can
    reach it, else in a folder under /tmp; stopped and removed afterwards."""
    if user is None:
        with runners_wine.wine_session() as (wine, env):
            yield wine, env, work
        return
    run = os.environ["QUORVEX_WINE_RUN"]
    if reachable_by_others(run):
        base = os.path.join(run, "user")
        os.makedirs(base)
    else:
        base = tempfile.mkdtemp(prefix="quorvex-wine-", dir="/tmp")
    os.chmod(base, 0o755)
    env = runners_wine.wine_env()
    env.update(WINEPREFIX=os.path.join(base, "prefix"), HOME=os.path.join(base, "home"),
               TMPDIR=os.path.join(base, "tmp"))
    their_work = os.path.join(base, "work")
    try:
        for folder in (env["WINEPREFIX"], env["HOME"], env["TMPDIR"], their_work,
                       os.path.join(their_work, "control")):
            os.makedirs(folder)
        hand_over([env["WINEPREFIX"], env["HOME"], env["TMPDIR"]], user)
        wine = runners_wine.wine_command()
        boot = subprocess.run([wine, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=280,
                              **runners_wine.as_account(user))
        if boot.returncode != 0:
            raise SystemExit("Wine could not set up a prefix for %s (status %d)" % (
                user.pw_name, boot.returncode))
        try:
            with runners_wine.wine_session(env, user) as (wine, env):
                yield wine, env, their_work
        finally:
            server = shutil.which("wineserver")
            if server:
                subprocess.run([server, "-k"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=60, **runners_wine.as_account(user))
    finally:
        remove_tree(base)


def short_path(wine, env, helper, path, user):
    """The short (8.3) form of a Windows path, as the system gives it."""
    done = subprocess.run([wine, helper, "--short", path], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120, **runners_wine.as_account(user))
    if done.returncode != 0 or done.stderr:
        raise SystemExit("no short form of %s: %r" % (path, done.stderr))
    return done.stdout.decode("utf-8").strip()


def command(case, program, helper, control, names):
    """What Wine starts: the program (the copy's path, or its short form)
    with the case's arguments, or the helper that holds files open, or
    starts the program without standard handles, and hands it its command
    line verbatim (names in any script included, a lone surrogate too)."""
    if not any(k in case for k in ("cmdline", "hold_read", "hold_write", "no_std_handles")):
        return [program] + [expand(a, names) for a in case.get("args", [])]
    line = case.get("cmdline")
    if line is None:
        line = " ".join(["qv"] + case.get("args", []))
    # The helper takes the Windows path: the copy's as Wine names it, or the
    # short form already given as one.
    if not program.startswith("Z:"):
        program = runners_wine.windows_path(program)
    with open(control, "wb") as f:
        f.write((program + "\n" + expand(line, names)).encode("utf-16-le", "surrogatepass"))
    options = []
    for name in case.get("hold_read", []):
        options += ["-r", name]
    for name in case.get("hold_write", []):
        options += ["-w", name]
    if case.get("no_std_handles"):
        options.append("-n")
    return [helper, runners_wine.windows_path(control)] + options


def check_sparse(folder, sparse):
    """The size, the bytes at the given offsets, and the fill everywhere else
    (counted block by block, so the file is never held in memory)."""
    problems = []
    path = os.path.join(folder, sparse["file"])
    if os.path.getsize(path) != sparse["size"]:
        problems.append("%s has %d bytes, expected %d" % (
            sparse["file"], os.path.getsize(path), sparse["size"]))
        return problems
    fill = content(sparse["fill_after"])
    patched = 0
    with open(path, "rb") as f:
        for offset, text in sparse["after_at"].items():
            want = content(text)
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


def case_text(text, copy, names):
    """A line or name of a case with its stand-ins replaced: "@exe" is the
    copy's Windows path, "@default_table" the table beside it."""
    table = runners_wine.windows_path(naming.default_table(copy, dos_like=True))
    return (expand(text, names).replace("@exe", runners_wine.windows_path(copy))
            .replace("@default_table", table))


def utf8(text):
    """Text as the program prints it: UTF-8, each lone surrogate as U+FFFD."""
    return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text).encode("utf-8")


def expected_output(case, copy, names):
    """The banner and the case's lines in UTF-8, each ending in CR LF.
    Nothing at all when the program has no standard output."""
    if case.get("no_std_handles"):
        return b""
    lines = [case_text(l, copy, names) for l in case["lines"]]
    return b"".join(utf8(l) + b"\r\n" for l in texts.BANNER + lines)


def expected_reasons(case, copy, names):
    """The standard error a case may print: its reason line in each text
    Wine's runner accepts for its kind, or nothing."""
    if "reason" not in case or case.get("no_std_handles"):
        return [b""]
    name, kind = case["reason"]
    hint = texts.reason_hint(name, case.get("status"))
    name = case_text(name, copy, names)
    return [utf8("quorvex: %s: %s%s" % (name, text, hint)) + b"\r\n"
            for text in runners_wine.REASONS[kind]]


def run_case(case, number, work, wine, env, user, options, helper, table):
    """Runs one case (as `user` when given) and reports it; True when it held."""
    folder = os.path.join(work, "c%03d" % number)
    names = stand_ins(table, folder)
    copy = prepare(case, folder, options.exe, names)
    control = os.path.join(work, "control", "c%03d.txt" % number)
    if user is not None:
        hand_over([folder], user)
    program = copy
    if case.get("short_name"):
        program = short_path(wine, env, helper, runners_wine.windows_path(copy), user)
    problems = []
    # "@short:NAME" in the arguments: the short form of the file's whole
    # path, which must be another name than the file's own.
    for name in case.get("short_files", []):
        short = short_path(wine, env, helper, runners_wine.windows_path(os.path.join(folder, name)),
                           user)
        if short.rsplit("\\", 1)[-1].lower() == name.lower():
            problems.append("the short form of %s is its own name: %s" % (name, short))
        names["@short:" + name] = short
    line = command(case, program, helper, control, names)
    if user is not None and os.path.exists(control):
        hand_over([control], user)
    reasons = expected_reasons(case, copy, names)
    want = expected_output(case, copy, names)
    if case.get("terminal"):
        # Standard error is the same console: the reason line follows the
        # message it explains.
        out, status = runners_wine.run_on_terminal(wine, env, line, folder, options.timeout)
        wants = [(want + reason).replace(b"\r\n", b"\n") for reason in reasons]
        if out not in wants:
            problems.append("showed %r, expected %r" % (out, wants[0]))
    else:
        out, status, err = runners_wine.run_in_wine(wine, env, line, folder, options.timeout,
                                                    user)
        if out != want:
            problems.append("printed %r, expected %r" % (out[:2000], want[:2000]))
        if err not in reasons:
            problems.append("wrote %r to standard error, expected %r" % (err[:2000], reasons[0][:2000]))
    if status != case["status"]:
        problems.append("status %r, expected %r" % (status, case["status"]))
    skip = {os.path.relpath(copy, folder).lower(),
            os.path.relpath(naming.default_table(copy, dos_like=True), folder).lower()}
    files = {os.path.normpath(expand(n, names)): content(s)
             for n, s in case.get("files", {}).items()}
    files.update({os.path.normpath(expand(n, names)): content(s)
                  for n, s in case.get("after", {}).items()})
    if "sparse" in case:
        skip.add(case["sparse"]["file"].lower())
        problems += check_sparse(folder, case["sparse"])
    for name in case.get("old_time", []):
        if os.stat(os.path.join(folder, name)).st_mtime <= OLD_TIME + 1:
            problems.append("the modification time of %s did not move" % name)
    for name, most in case.get("allocated_at_most", {}).items():
        allocated = os.stat(os.path.join(folder, name)).st_blocks * 512
        if allocated > most:
            problems.append("%s has %d bytes allocated, expected at most %d" % (name, allocated, most))
    now = snapshot(folder, skip)
    for name in sorted(set(files) | set(now)):
        if files.get(name) != now.get(name):
            problems.append("file %s holds %r, expected %r" % (
                name, (now.get(name) or b"")[:80], (files.get(name) or b"")[:80]))
    remove_tree(folder)

    print("%-6s %s" % ("ok" if not problems else "FAILED", case["name"]), flush=True)
    for p in problems:
        print("         " + p)
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built quorvex.exe")
    parser.add_argument("--helper", required=True, help="the built qvhelp.exe")
    parser.add_argument("--cases", default=os.path.join(HERE, "cases.json"))
    parser.add_argument("--only", help="run the cases whose name holds this text")
    parser.add_argument("--timeout", type=float, default=600)
    options = parser.parse_args()
    helper = os.path.abspath(options.helper)
    with open(options.cases, encoding="utf-8") as f:
        table = json.load(f)
    cases = table["cases"]
    if options.only:
        cases = [c for c in cases if options.only in c["name"]]

    work = tempfile.mkdtemp(prefix="win-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    failed = 0
    try:
        os.makedirs(os.path.join(work, "control"))
        numbered = list(enumerate(cases, 1))
        own = [(n, c) for n, c in numbered if not c.get("as_user")]
        theirs = [(n, c) for n, c in numbered if c.get("as_user")]
        with runners_wine.wine_session() as (wine, env):
            for number, case in own:
                failed += not run_case(case, number, work, wine, env, None, options, helper, table)
        if theirs:
            user = unprivileged_user()
            with user_session(user, work) as (wine, env, their_work):
                for number, case in theirs:
                    failed += not run_case(case, number, their_work, wine, env, user, options,
                                           helper, table)
        print("%d passed, %d failed" % (len(cases) - failed, failed))
        return 1 if failed else 0
    finally:
        remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
