# SPDX-License-Identifier: MIT
"""Runs many DOS commands in one headless DOSBox start.

A folder of the host is mounted as C:; a generated configuration's
[autoexec] runs one batch file, RUN.BAT, and exits.  Each command's standard
output is redirected to a file under C:\\OUT, and its exit status is written
next to it by an IF ERRORLEVEL ladder (LEVEL.BAT), since a batch file has no
other way to read it.  Nothing of the user's DOSBox set-up is used.
"""
import os
import pwd
import subprocess
import tempfile

OUT_DIR = "OUT"
CONFIG = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=386
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[dos]
xms=true
ems=false
umb=false
[autoexec]
mount c "{root}"
c:
call C:\\RUN.BAT
exit
"""


def dosbox_version():
    done = subprocess.run(["dosbox", "--version"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          env=_environment(tempfile.gettempdir()), timeout=30)
    for line in done.stdout.decode("latin-1").splitlines():
        if "version" in line:
            return line.strip()
    return "unknown"


def _environment(home):
    env = dict(os.environ)
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    return env


def unprivileged_user():
    """The account DOSBox runs as when started by root, or None.

    DOSBox gives host files no read-only attribute and opens them with the
    host's rights; root may write a file without write permission, so under
    root a read-only input could not be made.  Run as nobody, a file without
    write permission stays read-only in DOS too.
    """
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


def _hand_over(tree, user):
    for folder, dirs, files in os.walk(tree):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, user.pw_uid, user.pw_gid)


def level_ladder():
    """LEVEL.BAT: writes the exit status of the last program to the file %1."""
    lines = ["@ECHO OFF"]
    lines += ["IF ERRORLEVEL %d GOTO L%d" % (n, n) for n in range(255, 0, -1)]
    lines += ["ECHO 0 >%1", "GOTO END"]
    for n in range(1, 256):
        lines += [":L%d" % n, "ECHO %d >%%1" % n, "GOTO END"]
    lines.append(":END")
    return lines


def write_batch(path, lines):
    with open(path, "wb") as f:
        f.write(b"".join(line.encode("latin-1") + b"\r\n" for line in lines))


def run(root, steps, timeout):
    """Runs the steps in one DOSBox start with `root` as C:.

    A step is a dict: "dir" (the DOS folder to run in, e.g. "\\\\C001"),
    "command" (the command line as typed), optional "before" (batch lines
    run first, e.g. VER SET) and "repeat" (how many times to run it; the
    last run's output and status count).  Returns, per step, (output bytes,
    status), with None for a status that was never written.
    """
    os.makedirs(os.path.join(root, OUT_DIR), exist_ok=True)
    write_batch(os.path.join(root, "LEVEL.BAT"), level_ladder())
    lines = ["@ECHO OFF"]
    for number, step in enumerate(steps, 1):
        lines += step.get("before", [])
        lines.append("CD %s" % step["dir"])
        for _ in range(step.get("repeat", 1)):
            lines.append("%s >C:\\%s\\R%d.TXT" % (step["command"], OUT_DIR, number))
            lines.append("CALL C:\\LEVEL.BAT C:\\%s\\R%d.ST" % (OUT_DIR, number))
    write_batch(os.path.join(root, "RUN.BAT"), lines)

    with tempfile.TemporaryDirectory(prefix="dosbox-") as home:
        config = os.path.join(home, "dosbox.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(root=root))
        log = os.path.join(home, "dosbox.log")
        user = unprivileged_user()
        as_user = {}
        if user is not None:
            _hand_over(root, user)
            _hand_over(home, user)
            as_user = {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []}
        with open(log, "wb") as sink:
            process = subprocess.Popen(["dosbox", "-conf", config], cwd=home,
                                       stdin=subprocess.DEVNULL, stdout=sink,
                                       stderr=subprocess.STDOUT, env=_environment(home),
                                       **as_user)
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                print("DOSBox did not finish within %d s; its log:" % timeout)
                with open(log, "rb") as f:
                    print(f.read().decode("latin-1"))

    results = []
    for number in range(1, len(steps) + 1):
        out = _read(os.path.join(root, OUT_DIR, "R%d.TXT" % number))
        status = _read(os.path.join(root, OUT_DIR, "R%d.ST" % number))
        try:
            status = int(status.decode("latin-1").strip())
        except (AttributeError, ValueError):
            status = None
        results.append((out if out is not None else b"<no output>", status))
    return results


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def dos_word(arg):
    """One argument as typed at the DOS prompt, quoted where it must be."""
    if any(c in arg for c in "<>|%\r\n"):
        raise ValueError("cannot be typed at the DOS prompt: %r" % arg)
    if arg != "" and not any(c in arg for c in ' \t"'):
        return arg
    if arg.endswith("\\"):
        raise ValueError("a quoted argument cannot end in a backslash: %r" % arg)
    return '"%s"' % arg.replace('"', '\\"')
