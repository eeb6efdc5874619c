# SPDX-License-Identifier: MIT
"""Runner for the 32-bit Windows build (quorvex.exe) under Wine.

The prefix comes from WINEPREFIX (the tests make one in a folder of its own
inside the build folder for each run, with Wine's HOME and TMPDIR beside it,
and remove it afterwards: tests/win32/wine_prefix.py); Wine's menu builder
is disabled, so nothing is added to a desktop's menus; Wine's own messages
are silenced with WINEDEBUG=-all, so anything on stderr came from the
program: a run hands it back third, and a case checks it against the reason
line it expects (the texts of REASONS).  Wine shows
the whole Linux file system as drive Z:, so the module file name of a copy
at /a/b/quorvex.exe is Z:\\a\\b\\quorvex.exe.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "helpers"))
import texts  # noqa: E402
import tool_rules  # noqa: E402

WINE_MISSING = ("Wine was not found on PATH: install Debian's wine and wine32:i386 "
                "(tests/run_all.sh installs what tests/packages/win32.txt lists)")


def wine_command():
    wine = shutil.which("wine")
    if wine is None:
        raise SystemExit(WINE_MISSING)
    return wine


def wine_env():
    """The environment for Wine; without a prefix of the run's own Wine would
    make one in the user's home, so that is refused."""
    if not os.environ.get("WINEPREFIX"):
        raise SystemExit("WINEPREFIX is not set: run the Windows tests through ctest "
                         "(ctest --preset win32), which gives Wine a folder of its own")
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "winemenubuilder.exe,mscoree,mshtml=d")
    return env


def windows_path(path):
    """The name Wine gives a Linux path: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@contextlib.contextmanager
def wine_session(env=None, user=None):
    """Keeps one Wine server running for a batch of runs (of `user`, an entry
    of the password database, when given: root starts them as that user).

    The server and Wine's background processes are started by the first
    program and inherit its output.  Started by a case whose output is a
    pipe, they would hold that pipe open for seconds after the case ended,
    and each case would start them anew.  So they are started here first,
    writing nowhere, and an idle command prompt keeps them up until its input
    is closed (also when this script dies).
    """
    wine = wine_command()
    env = env or wine_env()
    as_user = as_account(user)
    with tempfile.TemporaryFile() as log:
        warm = subprocess.run([wine, "cmd.exe", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                              stdout=log, stderr=log, timeout=300, **as_user)
        if warm.returncode != 0:
            log.seek(0)
            raise SystemExit("Wine cannot start a 32-bit program (status %d): %s" % (
                warm.returncode, log.read().decode("utf-8", "replace").strip()))
    keeper = subprocess.Popen([wine, "cmd.exe"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **as_user)
    try:
        yield wine, env
    finally:
        keeper.stdin.close()
        try:
            keeper.wait(timeout=30)
        except subprocess.TimeoutExpired:
            keeper.kill()
            keeper.wait()


def as_account(user):
    """subprocess arguments that run a program as `user` (None: as we are)."""
    if user is None:
        return {}
    return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}


def run_in_wine(wine, env, command, folder, timeout, user=None):
    """One run: (stdout, status, stderr)."""
    done = subprocess.run([wine] + command, cwd=folder, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout,
                          **as_account(user))
    return done.stdout, done.returncode, done.stderr


def run_in_own_wine(prefix, wine, env, command, folder, timeout):
    """One run under `prefix` (a user namespace with a mount namespace), with
    a Wine server of its own there.  The session's server runs outside with
    the user's own rights and must neither serve this run nor be disturbed
    by it: this user's server folders (/tmp/wine-*) are covered with empty
    ones, the Wine prefix with an overlay that takes whatever this run
    writes, and the new server is ended with the run so that it holds no
    pipe open."""
    script = ('for d in /tmp/wine-*; do [ -O "$d" ] && mount -t tmpfs none "$d"; done; '
              'mount -t tmpfs none /mnt && mkdir /mnt/upper /mnt/work && '
              'mount -t overlay overlay -o "lowerdir=$WINEPREFIX,upperdir=/mnt/upper,workdir=/mnt/work" '
              '"$WINEPREFIX" || exit 125; '
              '"$0" "$@"; status=$?; wineserver -k; exit $status')
    done = subprocess.run(prefix + ["sh", "-c", script, wine] + command, cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          timeout=timeout)
    return done.stdout, done.returncode, done.stderr


def run_wine(exe_paths, items, timeout, prefixes=None):
    results = []
    prefixes = prefixes or [[]] * len(items)
    with wine_session() as (wine, env):
        for exe, (folder, args, runs), prefix in zip(exe_paths, items, prefixes):
            result = (b"", None, b"")
            for _ in range(runs):
                if prefix:
                    result = run_in_own_wine(prefix, wine, env, [exe] + args, folder, timeout)
                else:
                    result = run_in_wine(wine, env, [exe] + args, folder, timeout)
                # A run that already failed is not run again.
                if result[2]:
                    break
            results.append(result)
    return results


# The reason line's text for each kind of failure a case names, as the
# Windows build gives it under Wine: the layer's own words where the refusal
# is its own (as the POSIX build words them), else the system's message
# without its closing full stop.
REASONS = {
    "missing": ["File not found"],
    "path not found": ["Path not found"],
    "directory": [texts.WORDS["Directory"]],
    "read-only": [texts.WORDS["ReadOnly"]],
    "in use": [texts.WORDS["InUse"]],
    "device": [texts.WORDS["NotRegular"]],
    "invalid name": ["Invalid name"],
    "full": ["Disk full"],
}


RUNNERS = {
    "wine": {
        "run": run_wine,
        "eol": b"\r\n",
        "prefixes": True,
        "default_table": lambda folder, exe: tool_rules.default_table(windows_path(exe), dos_like=True),
        "default_table_file": lambda folder, copy: tool_rules.default_table(copy, dos_like=True),
        "reasons": REASONS,
    },
}
