#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the cases that only the Windows build has (cases.json beside this
file) against quorvex.exe under Wine: sharing with other processes, the
start-up's splitting of a command line given byte for byte, the module's own
name and path, names in other scripts and paths past 260 characters, a start
without standard handles, and an input past 4 GiB.

Checks, as for the shared case table: the exact bytes printed (each line
ending in CR LF, names in UTF-8), the exit status, and every file afterwards.
"""
import argparse
import contextlib
import json
import os
import pty
import pwd
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import run_cases  # noqa: E402
import runners_wine  # noqa: E402

CHECK_BLOCK = 1 << 24


def expand(text, deep):
    """A case's names, command line and lines: "@deep/" is a chain of folders
    whose names add up to past 260 characters."""
    return text.replace("@deep/", deep)


def prepare(case, folder, exe, deep):
    """Lays out the case's files and its copy of the program; gives the copy."""
    os.makedirs(folder)
    for name, described in case.get("files", {}).items():
        path = os.path.join(folder, expand(name, deep))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(run_cases.content(described))
    where = expand(case.get("exe", os.path.basename(exe)), deep)
    copy = os.path.join(folder, *where.split("/"))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    shutil.copy2(exe, copy)
    if "default_table" in case:
        with open(runners_wine.tool_rules.default_table(copy, dos_like=True), "wb") as f:
            f.write(run_cases.content(case["default_table"]))
    sparse = case.get("sparse")
    if sparse:
        with open(os.path.join(folder, sparse["file"]), "wb") as f:
            f.truncate(sparse["size"])
            for offset, text in sparse["at"].items():
                f.seek(int(offset))
                f.write(run_cases.content(text))
    for name in case.get("readonly", []):
        os.chmod(os.path.join(folder, name), 0o444)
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


def reachable_by_others(path):
    """True when every folder from the root down to `path` lets others in."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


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
        run_cases.remove_tree(base)


def command(case, copy, helper, control, deep):
    """What Wine starts: the copy with the case's arguments, or the helper
    that holds files open, or starts the copy without standard handles, and
    hands it its command line verbatim (names in any script included)."""
    if not any(k in case for k in ("cmdline", "hold_read", "hold_write", "no_std_handles")):
        return [copy] + [expand(a, deep) for a in case.get("args", [])]
    line = case.get("cmdline")
    if line is None:
        line = " ".join(["qv"] + case.get("args", []))
    with open(control, "wb") as f:
        f.write((runners_wine.windows_path(copy) + "\n" + expand(line, deep)).encode("utf-8"))
    options = []
    for name in case.get("hold_read", []):
        options += ["-r", name]
    for name in case.get("hold_write", []):
        options += ["-w", name]
    if case.get("no_std_handles"):
        options.append("-n")
    return [helper, runners_wine.windows_path(control)] + options


# What Wine's console adds around the text on a terminal: cursor shows and
# hides, and other control sequences.
TERMINAL_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def run_on_terminal(wine, env, command, folder, timeout):
    """One run with a terminal as standard input, output and error, so the
    program writes to a console: (what the terminal showed, as text lines
    ending in LF, without Wine's control sequences; status)."""
    leader, follower = pty.openpty()
    try:
        child = subprocess.Popen([wine] + command, cwd=folder, env=env, stdin=follower,
                                 stdout=follower, stderr=follower)
    finally:
        os.close(follower)
    shown = b""
    deadline = timeout
    try:
        while deadline > 0:
            ready, _, _ = select.select([leader], [], [], 1)
            deadline -= 1
            if not ready:
                if child.poll() is not None:
                    break
                continue
            try:
                block = os.read(leader, 4096)
            except OSError:  # the terminal's last holder has gone
                break
            if not block:
                break
            shown += block
        status = child.wait(timeout=max(deadline, 1))
    finally:
        os.close(leader)
    return TERMINAL_CONTROL.sub(b"", shown).replace(b"\r", b""), status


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


def expected_output(case, copy, deep):
    """The banner and the case's lines in UTF-8, each ending in CR LF; "@exe"
    is the copy's Windows path, "@default_table" the table beside it.
    Nothing at all when the program has no standard output."""
    if case.get("no_std_handles"):
        return b""
    table = runners_wine.windows_path(runners_wine.tool_rules.default_table(copy, dos_like=True))
    lines = [expand(l, deep).replace("@exe", runners_wine.windows_path(copy))
             .replace("@default_table", table) for l in case["lines"]]
    return b"".join(l.encode("utf-8") + b"\r\n" for l in run_cases.BANNER + lines)


def run_case(case, number, work, wine, env, user, options, helper, deep):
    """Runs one case (as `user` when given) and reports it; True when it held."""
    folder = os.path.join(work, "c%03d" % number)
    copy = prepare(case, folder, options.exe, deep)
    control = os.path.join(work, "control", "c%03d.txt" % number)
    line = command(case, copy, helper, control, deep)
    if user is not None:
        hand_over([folder] + ([control] if os.path.exists(control) else []), user)
    if case.get("terminal"):
        out, status = run_on_terminal(wine, env, line, folder, options.timeout)
    else:
        out, status = runners_wine.run_in_wine(wine, env, line, folder, options.timeout, user)

    problems = []
    want = expected_output(case, copy, deep)
    if case.get("terminal"):
        want = want.replace(b"\r\n", b"\n")
    if out != want:
        problems.append("printed %r, expected %r" % (out, want))
    if status != case["status"]:
        problems.append("status %r, expected %r" % (status, case["status"]))
    skip = {os.path.relpath(copy, folder).lower(),
            os.path.relpath(runners_wine.tool_rules.default_table(copy, dos_like=True), folder).lower()}
    files = {os.path.normpath(expand(n, deep)): run_cases.content(s)
             for n, s in case.get("files", {}).items()}
    files.update({os.path.normpath(expand(n, deep)): run_cases.content(s)
                  for n, s in case.get("after", {}).items()})
    if "sparse" in case:
        skip.add(case["sparse"]["file"].lower())
        problems += check_sparse(folder, case["sparse"])
    now = run_cases.snapshot(folder, skip)
    for name in sorted(set(files) | set(now)):
        if files.get(name) != now.get(name):
            problems.append("file %s holds %r, expected %r" % (
                name, (now.get(name) or b"")[:80], (files.get(name) or b"")[:80]))
    run_cases.remove_tree(folder)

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
    deep = run_cases.content(table["deep"]).decode("ascii")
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
                failed += not run_case(case, number, work, wine, env, None, options, helper, deep)
        if theirs:
            user = unprivileged_user()
            with user_session(user, work) as (wine, env, their_work):
                for number, case in theirs:
                    failed += not run_case(case, number, their_work, wine, env, user, options,
                                           helper, deep)
        print("%d passed, %d failed" % (len(cases) - failed, failed))
        return 1 if failed else 0
    finally:
        run_cases.remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
