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
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time

from qvtest import naming, texts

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


@contextlib.contextmanager
def own_server(folder):
    """The environment for a Wine server of the caller's own, on a copy of
    the prefix in `folder`, ended when the block ends: for runs killed at any
    moment, which must not leave the server the other tests share in a state
    that holds them up."""
    env = wine_env()
    prefix = os.path.join(folder, "prefix")
    # The drives other tests map for a while (a share, another letter) stay
    # behind: C: and Z: are all a run here needs.
    def others(folder, names):
        return [n for n in names if n not in ("c:", "z:")] \
            if os.path.basename(folder) == "dosdevices" else []
    shutil.copytree(env["WINEPREFIX"], prefix, symlinks=True, ignore=others)
    env["WINEPREFIX"] = prefix
    try:
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)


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


# What Wine's console adds around the text on a terminal: cursor shows and
# hides, and other control sequences.
TERMINAL_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def run_on_terminal_raw(wine, env, command, folder, timeout, stdout="terminal", stderr="terminal"):
    """One run with a terminal as standard input, and as standard output and
    error unless another handle (a file, subprocess.PIPE) is given for them,
    so the program writes to a console: (all the terminal got, status,
    {"out": bytes, "err": bytes} of the streams given as pipes)."""
    leader, follower = pty.openpty()
    handles = {"out": stdout, "err": stderr}
    for which in handles:
        if handles[which] == "terminal":
            handles[which] = follower
    try:
        child = subprocess.Popen([wine] + command, cwd=folder, env=env, stdin=follower,
                                 stdout=handles["out"], stderr=handles["err"])
    finally:
        os.close(follower)
    pipes = {child.stdout: "out", child.stderr: "err"}
    pipes.pop(None, None)
    piped = {name: b"" for name in pipes.values()}
    shown = b""
    deadline = timeout
    open_ends = [leader] + list(pipes)
    try:
        while deadline > 0 and open_ends:
            ready, _, _ = select.select(open_ends, [], [], 1)
            deadline -= 1
            if not ready:
                if child.poll() is not None:
                    break
                continue
            for end in ready:
                try:
                    block = os.read(end if end is leader else end.fileno(), 4096)
                except OSError:  # the terminal's last holder has gone
                    block = b""
                if not block:
                    open_ends.remove(end)
                elif end is leader:
                    shown += block
                else:
                    piped[pipes[end]] += block
        status = child.wait(timeout=max(deadline, 1))
    finally:
        os.close(leader)
        for end in pipes:
            end.close()
    return shown, status, piped


def run_on_terminal(wine, env, command, folder, timeout):
    """One run with a terminal as standard input, output and error, so the
    program writes to a console: (what the terminal showed, as text lines
    ending in LF, without Wine's control sequences; status)."""
    shown, status, _ = run_on_terminal_raw(wine, env, command, folder, timeout)
    return TERMINAL_CONTROL.sub(b"", shown).replace(b"\r", b""), status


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


class PrivatePrefix:
    """A Wine prefix of its own in `folder`, with its server kept running
    (wineserver -p) until stop(): a timed run then costs only the start of
    its own process.  For the benchmarks; the tests use wine_session()."""

    def __init__(self, folder):
        self.wine = wine_command()
        self.wineserver = shutil.which("wineserver")
        if self.wineserver is None:
            raise SystemExit(WINE_MISSING)
        self.log = os.path.join(folder, "wine.log")
        self.out = os.path.join(folder, "out.txt")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix"),
                        HOME=os.path.join(folder, "home"), TMPDIR=os.path.join(folder, "tmp"),
                        WINEARCH="win32", WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=d")
        for name in ("prefix", "home", "tmp"):
            os.makedirs(os.path.join(folder, name))
        # The server and Wine's background processes inherit the output of
        # whatever starts them: a file, never a pipe of ours.
        with open(self.log, "ab") as log:
            subprocess.run([self.wineserver, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, check=True, timeout=60)
            done = subprocess.run([self.wine, "wineboot", "--init"], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=280)
        if done.returncode != 0:
            raise SystemExit("Wine could not make the prefix (status %d); see %s" % (
                done.returncode, self.log))

    def run(self, argv):
        """One timed process: (wall seconds, stdout text)."""
        with open(self.out, "wb") as out, open(self.log, "ab") as log:
            start = time.perf_counter()
            done = subprocess.run([self.wine] + argv, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=log)
            wall = time.perf_counter() - start
        with open(self.out, "rb") as out:
            text = out.read().decode("utf-8", "replace")
        if done.returncode != 0:
            raise SystemExit("wine %s ended with status %d: %s" % (
                " ".join(argv), done.returncode, text.strip()))
        return wall, text

    def stop(self):
        for option in ("-k", "-w"):
            subprocess.run([self.wineserver, option], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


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
        "file_links": True,
        "default_table": lambda folder, exe: naming.default_table(windows_path(exe), dos_like=True),
        "default_table_file": lambda folder, copy: naming.default_table(copy, dos_like=True),
        "reasons": REASONS,
    },
}
