# SPDX-License-Identifier: MIT
"""Runner for the 32-bit Windows build (quorvex.exe) under Wine.

The prefix comes from WINEPREFIX (the tests make one inside the build folder
once per run); Wine's own messages are silenced with WINEDEBUG=-all, so
anything on stderr came from the program and fails the case.  Wine shows
the whole Linux file system as drive Z:, so the module file name of a copy
at /a/b/quorvex.exe is Z:\\a\\b\\quorvex.exe.
"""
import contextlib
import os
import shutil
import subprocess
import tempfile

WINE_MISSING = ("Wine was not found on PATH: install Debian's wine and wine32:i386 "
                "(tests/run_all.sh installs what tests/packages.txt lists)")


def wine_command():
    wine = shutil.which("wine")
    if wine is None:
        raise SystemExit(WINE_MISSING)
    return wine


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    return env


def windows_path(path):
    """The name Wine gives a Linux path: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@contextlib.contextmanager
def wine_session():
    """Keeps one Wine server running for a batch of runs.

    The server and Wine's background processes are started by the first
    program and inherit its output.  Started by a case whose output is a
    pipe, they would hold that pipe open for seconds after the case ended,
    and each case would start them anew.  So they are started here first,
    writing nowhere, and an idle command prompt keeps them up until its input
    is closed (also when this script dies).
    """
    wine, env = wine_command(), wine_env()
    with tempfile.TemporaryFile() as log:
        warm = subprocess.run([wine, "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                              stdout=log, stderr=log, timeout=300)
        if warm.returncode != 0:
            log.seek(0)
            raise SystemExit("Wine cannot start a 32-bit program (status %d): %s" % (
                warm.returncode, log.read().decode("utf-8", "replace").strip()))
    keeper = subprocess.Popen([wine, "cmd.exe"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield wine, env
    finally:
        keeper.stdin.close()
        try:
            keeper.wait(timeout=30)
        except subprocess.TimeoutExpired:
            keeper.kill()
            keeper.wait()


def run_in_wine(wine, env, command, folder, timeout):
    """One run: (stdout, status), or a marker in place of the output when
    something went to stderr."""
    done = subprocess.run([wine] + command, cwd=folder, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)
    if done.stderr:
        return b"<stderr> " + done.stderr, None
    return done.stdout, done.returncode


def run_wine(exe_paths, items, timeout):
    results = []
    with wine_session() as (wine, env):
        for exe, (folder, args, runs) in zip(exe_paths, items):
            out, status = b"", None
            for _ in range(runs):
                out, status = run_in_wine(wine, env, [exe] + args, folder, timeout)
                if status is None:
                    break
            results.append((out, status))
    return results


RUNNERS = {
    "wine": {
        "run": run_wine,
        "eol": b"\r\n",
        "default_table": lambda folder, exe: windows_path(os.path.splitext(exe)[0] + ".cxm"),
    },
}
