#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows build in the surroundings Wine gives it, each case made to
happen at a known moment rather than left to chance:

- a file cut after the last size check: before the end write-back (the
  probe stops there, this script cuts the file), and while the write-back
  holds its view of the file; the write must fail as a size change and the
  file must stay cut, never regrown with zeros;
- a system message's closing full stop in other scripts (the probe hands the
  layer each message in place of the system's);
- Ctrl-C typed on a console, SIGINT, and Ctrl-C under a Windows parent: the
  run ends at once with STATUS_CONTROL_C_EXIT (0xC000013A; a Linux parent
  sees its low byte, 58), and the banner reached a pipe before the run
  waited for its table on the console;
- a serial port (a Wine COM device on a terminal nobody types on) as the
  table reads as empty (status 9) instead of waiting for ever;
- the lock: a Linux program's fcntl lock keeps the Windows run out, and a
  Windows run holding the file keeps the native build out (status 3, "in
  use by another program", the file untouched);
- a program started from a share (\\\\server\\share\\...) finds the default
  table beside it;
- qvtable --force refuses to replace a table marked read-only.
"""
import argparse
import fcntl
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from qvtest import runners_wine, texts
from qvtest.case_files import remove_tree
from qvtest.not_run import part_not_run

CHUNK = 64 * 1024  # the probe's chunk (layer_probe.cpp)
SIZE_CHANGED = texts.WORDS["SizeChanged"]
CONTROL_C_EXIT = 0xC000013A
BANNER = b"".join(line.encode() + b"\r\n" for line in texts.BANNER)

# The probe's file: two chunks; where each case cuts it (inside the last
# chunk, past its first pages, so a view mapped before the cut loses pages).
CUT_CASES = [
    ("cut before the end write-back", "cut-before", CHUNK + 100),
    ("cut while the end write-back holds its view", "cut-in-view", CHUNK + 3 * 4096 + 100),
    ("cut to nothing before the end write-back", "cut-before", 0),
]

# The system's message, the reason the layer must give.
REASON_CASES = [
    ("English", "File not found.\r\n", "File not found"),
    ("Japanese", "ファイルが見つかりません。\r\n", "ファイルが見つかりません"),
    ("Chinese, full stop and blanks", "系统找不到指定的文件。 \r\n", "系统找不到指定的文件"),
    ("Hindi", "फ़ाइल नहीं मिली।\r\n", "फ़ाइल नहीं मिली"),
    ("Urdu", "فائل نہیں ملی۔\r\n", "فائل نہیں ملی"),
    ("a line break inside", "Line one.\r\nLine two.\r\n", "Line one.  Line two"),
    ("a stop inside stays", "a.b。c\r\n", "a.b。c"),
]


def report(name, problems):
    print("%-6s %s" % ("ok" if not problems else "FAILED", name), flush=True)
    for p in problems:
        print("         " + p)
    return [name] if problems else []


def check_cuts(wine, env, probe, work, timeout):
    failed = []
    for name, mode, cut in CUT_CASES:
        path = os.path.join(work, "cut.dat")
        data = bytes(range(256)) * (2 * CHUNK // 256)
        with open(path, "wb") as f:
            f.write(data)
        child = subprocess.Popen([wine, probe, mode, "cut.dat"], cwd=work, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        problems = []
        try:
            ready, _, _ = select.select([child.stdout], [], [], timeout)
            first = child.stdout.readline() if ready else b""
            if first != b"cut\n":
                problems.append("the probe never stopped for the cut: %r" % first)
            os.truncate(path, cut)
            out, err = child.communicate(b"go\n", timeout=timeout)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            problems.append("the probe did not end within %ds" % timeout)
        want = ("write -1 %s\nsize %d\n" % (SIZE_CHANGED, cut)).encode()
        if out != want or err or child.returncode != 0:
            problems.append("probe printed %r, status %r, standard error %r; expected %r" % (
                (first + out)[:300], child.returncode, err[:200], b"cut\n" + want))
        with open(path, "rb") as f:
            left = f.read()
        if left != data[:cut]:
            problems.append("the file holds %d bytes (%d zero bytes), expected the %d it was cut to"
                            % (len(left), left.count(0), cut))
        failed += report("end write-back: " + name, problems)
    return failed


def check_reasons(wine, env, probe, work, timeout):
    failed = []
    for name, message, want in REASON_CASES:
        units = message.encode("utf-16-le")
        hex_units = "".join("%02x%02x" % (units[i + 1], units[i]) for i in range(0, len(units), 2))
        done = subprocess.run([wine, probe, "reason", hex_units], cwd=work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        problems = []
        if done.stdout != (want + "\n").encode() or done.returncode != 0:
            problems.append("gave %r (status %d), expected %r" % (
                done.stdout.decode("utf-8", "replace"), done.returncode, want))
        failed += report("reason text: " + name, problems)
    return failed


def start_on_console(wine, env, command, work, err):
    """Starts `command` with a new terminal as its controlling terminal and
    standard input, so that it runs on a console, standard output a pipe
    and standard error the file `err`: (child, the terminal's leader end)."""
    leader, follower = pty.openpty()

    def own_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    try:
        child = subprocess.Popen([wine] + command, cwd=work, env=env, stdin=follower,
                                 stdout=subprocess.PIPE, stderr=err, start_new_session=True,
                                 preexec_fn=own_terminal)
    finally:
        os.close(follower)
    return child, leader


def read_until(stream, want, timeout):
    """What came on `stream` until it holds `want`, at most `timeout` s."""
    got = b""
    deadline = time.monotonic() + timeout
    while want not in got:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([stream], [], [], left)
        if not ready:
            break
        block = os.read(stream.fileno(), 4096)
        if not block:
            break
        got += block
    return got


def drain(leader):
    """Takes what the console showed, so that the terminal never fills."""
    try:
        while select.select([leader], [], [], 0)[0]:
            if not os.read(leader, 4096):
                break
    except OSError:  # the terminal's last holder has gone
        pass


def check_interrupts(wine, env, exe, helper, work, timeout):
    """The run waits for its table on the console (CON) when it is
    interrupted: a moment that never comes too early or too late."""
    failed = []
    control = os.path.join(work, "interrupt.txt")
    with open(control, "wb") as f:
        f.write((runners_wine.windows_path(exe) + "\nqv in.dat CON").encode("utf-16-le"))
    parent_said = b"exit 0x%08X\r\n" % CONTROL_C_EXIT
    # name, command, how, the status Linux sees, what the parent says.
    ways = [
        ("Ctrl-C on the console", [exe, "in.dat", "CON"], "ctrl-c", 58, b""),
        ("SIGINT", [exe, "in.dat", "CON"], "sigint", 58, b""),
        ("Ctrl-C on the console under a Windows parent (GetExitCodeProcess)",
         [helper, runners_wine.windows_path(control), "-s"], "ctrl-c", 58, parent_said),
    ]
    err_path = os.path.join(work, "err.txt")
    for name, command, how, want_status, want_err in ways:
        with open(os.path.join(work, "in.dat"), "wb") as f:
            f.write(b"abcba")
        with open(err_path, "wb") as err:
            child, leader = start_on_console(wine, env, command, work, err)
        problems = []
        status = None
        try:
            out = read_until(child.stdout, BANNER, timeout / 4)
            if out != BANNER:
                problems.append("the pipe got %r before the table was read, expected the banner"
                                % out[:300])
            drain(leader)
            if how == "sigint":
                os.kill(child.pid, signal.SIGINT)
            else:
                os.write(leader, b"\x03")
            try:
                status = child.wait(timeout=timeout / 4)
            except subprocess.TimeoutExpired:
                problems.append("the run did not end after the interrupt")
            drain(leader)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            rest = child.stdout.read()
            child.stdout.close()
            os.close(leader)
        if rest:
            problems.append("printed %r after the interrupt, expected nothing" % rest[:300])
        if status is not None and status != want_status:
            problems.append("status %r, expected %d" % (status, want_status))
        with open(err_path, "rb") as f:
            said = f.read()
        if said != want_err:
            problems.append("standard error got %r, expected %r" % (said[:300], want_err))
        with open(os.path.join(work, "in.dat"), "rb") as f:
            if f.read() != b"abcba":
                problems.append("the input was changed")
        failed += report("interrupt: " + name, problems)
    return failed


def run_tool(command, work, env, timeout):
    try:
        done = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def check_serial_table(wine, env, exe, work, timeout):
    """COM1 (also AUX) and COM9 (the highest that Windows knows by its bare
    name too) of the prefix are, for these runs, a terminal on which nothing
    is ever typed; the prefix's own links come back afterwards."""
    failed = []
    leader, follower = pty.openpty()
    links = {}
    for port in ("com1", "com9"):
        link = os.path.join(env["WINEPREFIX"], "dosdevices", port)
        links[link] = os.readlink(link) if os.path.lexists(link) else None
        if links[link] is not None:
            os.remove(link)
        os.symlink(os.ttyname(follower), link)
    try:
        for table in ("COM1", "AUX", "COM9", "\\\\.\\COM9"):
            with open(os.path.join(work, "in.dat"), "wb") as f:
                f.write(b"abc")
            status, out, err = run_tool([wine, exe, "in.dat", table], work, env, timeout / 8)
            want = BANNER + texts.TABLE_EMPTY.encode() + b"\r\n"
            problems = []
            if status is None:
                problems.append("the run waited for the serial port until stopped")
            elif status != 9 or out != want or err:
                problems.append("status %r, printed %r, standard error %r; expected 9, %r" % (
                    status, out[-200:], err[:200], want[-60:]))
            with open(os.path.join(work, "in.dat"), "rb") as f:
                if f.read() != b"abc":
                    problems.append("the input was changed")
            failed += report("a serial port as the table, named %s" % table, problems)
    finally:
        for link, was in links.items():
            os.remove(link)
            if was is not None:
                os.symlink(was, link)
        os.close(follower)
        os.close(leader)
    return failed


def check_locks(wine, env, exe, probe, native, work, timeout):
    failed = []
    in_use = b"quorvex: in.dat: in use by another program"
    refused = texts.INPUT_OPEN.encode()
    with open(os.path.join(work, "t.cxm"), "wb") as f:
        f.write(b"ab")
    # A Linux program's fcntl lock of the whole file.
    path = os.path.join(work, "in.dat")
    with open(path, "wb") as f:
        f.write(b"abcba")
    with open(path, "r+b") as holder:
        fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        status, out, err = run_tool([wine, exe, "in.dat", "t.cxm"], work, env, timeout / 8)
    problems = []
    if status != 3 or refused not in out or err.rstrip() != in_use:
        problems.append("status %r, printed %r, standard error %r" % (status, out[-80:], err))
    with open(path, "rb") as f:
        if f.read() != b"abcba":
            problems.append("the input was changed")
    failed += report("lock: a Linux program's fcntl lock keeps the Windows run out", problems)

    # A Windows run holding the file (the probe, stopped with it open for
    # rewriting) and the native build.
    name = "lock: a Windows run holding the file keeps the native build out"
    if not os.access(native, os.X_OK):
        problems = part_not_run("%s: not run, the native build %s is not built"
                                           % (name, native))
        return failed + (report(name, problems) if problems else [])
    data = b"ab" * CHUNK
    with open(path, "wb") as f:
        f.write(data)
    child = subprocess.Popen([wine, probe, "cut-before", "in.dat"], cwd=work, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    problems = []
    try:
        ready, _, _ = select.select([child.stdout], [], [], timeout / 4)
        if not ready or child.stdout.readline() != b"cut\n":
            problems.append("the probe never held the file")
        status, out, err = run_tool([native, "in.dat", "t.cxm"], work, None, timeout / 8)
        child.communicate(b"go\n", timeout=timeout / 4)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    if status != 3 or err.rstrip() != b"quorvex: in.dat: in use by another program":
        problems.append("native run: status %r, printed %r, standard error %r" % (
            status, out[-80:], err))
    with open(path, "rb") as f:
        if f.read() != data:
            problems.append("the input was changed")
    return failed + report(name, problems)


def check_share(wine, env, exe, work, timeout):
    """\\\\quorvex-unc\\share is the case folder, through the prefix's
    dosdevices/unc."""
    folder = os.path.join(work, "share")
    os.makedirs(folder)
    copy = os.path.join(folder, "quorvex.exe")
    with open(exe, "rb") as f, open(copy, "wb") as g:
        g.write(f.read())
    with open(os.path.join(folder, "quorvex.cxm"), "wb") as f:
        f.write(b"ab")
    with open(os.path.join(folder, "in.dat"), "wb") as f:
        f.write(b"abc")
    shares = os.path.join(env["WINEPREFIX"], "dosdevices", "unc")
    made = not os.path.isdir(shares)
    servers = os.path.join(shares, "quorvex-unc")
    os.makedirs(servers, exist_ok=True)
    link = os.path.join(servers, "share")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(folder, link)
    try:
        status, out, err = run_tool([wine, "\\\\quorvex-unc\\share\\quorvex.exe", "in.dat"],
                                    folder, env, timeout / 8)
    finally:
        os.remove(link)
        os.rmdir(servers)
        if made:
            os.rmdir(shares)
    want = BANNER + (texts.DONE % 2).encode() + b"\r\n"
    problems = []
    if status != 0 or out != want or err:
        problems.append("status %r, printed %r, standard error %r" % (status, out[-120:], err))
    with open(os.path.join(folder, "in.dat"), "rb") as f:
        if f.read() != b"bac":
            problems.append("the input was not rewritten")
    return report("started from a share, the default table beside the program is used", problems)


def check_read_only_table(wine, env, qvtable, work, timeout):
    """qvtable --force leaves a table marked read-only (no write permission,
    as Wine shows the attribute) as it was, and no temporary beside it."""
    folder = os.path.join(work, "read-only table")
    os.makedirs(folder)
    table = os.path.join(folder, "t.cxm")
    with open(table, "wb") as f:
        f.write(b"xy")
    os.chmod(table, 0o444)
    status, out, err = run_tool([wine, qvtable, "--force", "pairs", "t.cxm", "a", "b"], folder,
                                env, timeout / 8)
    problems = []
    want_err = b"qvtable: t.cxm: " + texts.WORDS["ReadOnly"].encode()
    if status != 14 or out or err.rstrip() != want_err:
        problems.append("status %r, printed %r, standard error %r; expected 14, nothing, %r" % (
            status, out[-120:], err[-200:], want_err))
    with open(table, "rb") as f:
        if f.read() != b"xy":
            problems.append("the table was replaced")
    left = sorted(set(os.listdir(folder)) - {"t.cxm"})
    if left:
        problems.append("left beside it: %s" % ", ".join(left))
    os.chmod(table, 0o644)
    return report("qvtable --force leaves a read-only table alone", problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--probe", required=True, help="the built layer_probe.exe")
    parser.add_argument("--exe", required=True, help="the built quorvex.exe")
    parser.add_argument("--helper", required=True, help="the built qvhelp.exe")
    parser.add_argument("--qvtable", required=True, help="the built qvtable.exe")
    parser.add_argument("--native", required=True, help="the native build's quorvex")
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()
    probe, exe, helper, native, qvtable = (os.path.abspath(p) for p in (
        options.probe, options.exe, options.helper, options.native, options.qvtable))
    work = tempfile.mkdtemp(prefix="layer-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        with runners_wine.wine_session() as (wine, env):
            failed = check_cuts(wine, env, probe, work, options.timeout)
            failed += check_reasons(wine, env, probe, work, options.timeout)
            failed += check_interrupts(wine, env, exe, helper, work, options.timeout)
            failed += check_serial_table(wine, env, exe, work, options.timeout)
            failed += check_locks(wine, env, exe, probe, native, work, options.timeout)
            failed += check_share(wine, env, exe, work, options.timeout)
            failed += check_read_only_table(wine, env, qvtable, work, options.timeout)
        print("%d failed" % len(failed))
        return 1 if failed else 0
    finally:
        remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
