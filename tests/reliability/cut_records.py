"""The record of a cut run, as a user meets it.

A run over a large file is stopped mid-run (SIGKILL).  Then, in turn:
another table is refused with status 13, nothing written, and standard
error names the cut run's table and the command that drops the record; a
file whose size changed is refused the same way; `--drop-record` drops the
record and leaves the file as it is, and says there is none the second
time; and a new cut, finished by the same command, leaves no record.

Twice: with the record in the file's extended attribute, and, through the
test copy of the tool whose attribute calls fail (XATTR_FAILS), in the file
NAME.quorvex-resume beside it.
"""
import argparse
import os
import signal
import subprocess
import sys

from qvtest.reliability import BANNER, scratch, skip, stop_mid_run, translation
from qvtest import texts

SIZE = 48 << 20
TABLE = b"anbocpdq"
OTHER = b"xy"


def has_xattr(path):
    try:
        os.getxattr(path, "user.quorvex.resume")
        return True
    except OSError:
        return False


def run(exe, args, cwd, env):
    done = subprocess.run([exe] + args, cwd=cwd, env=env, capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr


def cut(exe, folder, env, original):
    """A run stopped mid-run and killed: False when it finished first."""
    path = os.path.join(folder, "big.dat")
    with open(path, "wb") as f:
        f.write(original)
    proc = subprocess.Popen([exe, "big.dat", "t.cxm"], cwd=folder, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    mid = stop_mid_run(proc, path, original)
    proc.send_signal(signal.SIGKILL)
    proc.send_signal(signal.SIGCONT)
    proc.wait(timeout=60)
    return mid


def one_place(exe, folder, env, beside):
    problems = []
    path = os.path.join(folder, "big.dat")
    side = path + ".quorvex-resume"
    original = bytes(b"abcdnopq xyz\n"[i % 13] for i in range(1 << 16)) * (SIZE >> 16)
    swapped = original.translate(translation(TABLE)[0])

    def kept():
        return os.path.exists(side) if beside else has_xattr(path)

    if not cut(exe, folder, env, original):
        return ["the run was not stopped mid-run"]
    if not kept():
        problems.append("no record where it belongs after the cut")
    with open(path, "rb") as f:
        at_cut = f.read()

    # Another table: refused, nothing written, the way out named.
    status, out, err = run(exe, ["big.dat", "o.cxm"], folder, env)
    with open(path, "rb") as f:
        now = f.read()
    if status != 13 or out != BANNER + texts.printed([texts.RECORD_UNFIT]) or now != at_cut:
        problems.append("another table: status %r, printed %r, file %s" % (
            status, out[-90:], "unchanged" if now == at_cut else "CHANGED"))
    if b"t.cxm" not in err or b"--drop-record big.dat" not in err:
        problems.append("another table: stderr %r names not the table and the way out" % err)

    # Another size: refused the same way.
    with open(path, "ab") as f:
        f.write(b"!")
    status, out, err = run(exe, ["big.dat", "t.cxm"], folder, env)
    if status != 13 or b"size changed" not in err:
        problems.append("another size: status %r, stderr %r" % (status, err))
    os.truncate(path, SIZE)

    # Dropped on request, the file as it was; then there is none.
    status, out, err = run(exe, ["--drop-record", "big.dat"], folder, env)
    with open(path, "rb") as f:
        now = f.read()
    if status != 0 or b"dropped" not in out or kept() or now != at_cut:
        problems.append("--drop-record: status %r, printed %r, record %s" % (
            status, out[-80:], "left" if kept() else "gone"))
    status, out, err = run(exe, ["--drop-record", "big.dat"], folder, env)
    if status != 0 or b"no record" not in out:
        problems.append("--drop-record with none: status %r, printed %r" % (status, out[-80:]))

    # A new cut, finished by the same command: the table once, no record.
    if not cut(exe, folder, env, original):
        return problems + ["the second run was not stopped mid-run"]
    status, out, err = run(exe, ["big.dat", "t.cxm"], folder, env)
    with open(path, "rb") as f:
        now = f.read()
    if status != 0 or now != swapped or b"finishing a cut run" not in err or kept():
        problems.append("finished: status %r, file %s, stderr %r, record %s" % (
            status, "swapped once" if now == swapped else "wrong", err[:120],
            "left" if kept() else "gone"))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--faults-exe", required=True)
    opts = parser.parse_args()
    failed = 0
    folder = scratch(SIZE)
    if folder is None:
        skip("no room for a file of %d MiB" % (SIZE >> 20))
    try:
        probe = os.path.join(folder, "probe")
        open(probe, "wb").close()
        try:
            os.setxattr(probe, "user.quorvex.probe", b"1")
        except OSError as e:
            skip("the scratch folder %s keeps no extended attributes (%s)" % (folder, e))
        os.unlink(probe)
        for name, data in (("t.cxm", TABLE), ("o.cxm", OTHER)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        for label, exe, env in (
                ("in the extended attribute", opts.exe, dict(os.environ)),
                ("in the file beside", opts.faults_exe, dict(os.environ, XATTR_FAILS="95"))):
            problems = one_place(os.path.abspath(exe), folder, env, "beside" in label)
            print("%-6s the record %s" % ("ok" if not problems else "FAILED", label))
            for problem in problems:
                print("         " + problem)
            failed += bool(problems)
    finally:
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
