"""The Windows build under Wine, killed mid-run and run again.

The run is started on a large file; once its record of the cut run is there
(it is written before the first chunk), the Wine process is killed with
SIGKILL after a random further delay.  The same command then runs again: it
must end with "Done" and status 0, the file must hold the table applied
exactly once, and no record may be left.  A run that had already ended when
the signal came counts as a run that was not cut (the next trial starts
afresh).  Every other cut is finished by the native build instead (with
--native): both keep the file beside in one form, so either finishes the
other's cut run.  Half the trials take a table that undoes itself, half
one that does not (whose record keeps two bytes a sector, and a chunk's
tags in more than one record).
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from qvtest import runners_wine
from qvtest.case_files import remove_tree
from qvtest.not_run import skip

SIZE = 96 << 20
# Each table with what it makes of the bytes.
TABLES = [
    (b"anbocpdq", bytes.maketrans(b"abcdnopq", b"nopqabcd")),
    # a and b exchange, c becomes b (the first pair that holds a byte decides).
    (b"abbcnopq", bytes.maketrans(b"abcnopq", b"babonqp")),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the built quorvex.exe")
    parser.add_argument("--trials", type=int, default=4)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--native", help="the native build, to finish every other cut")
    options = parser.parse_args()
    if shutil.which("wine") is None:
        skip(runners_wine.WINE_MISSING)
    if options.native is not None and not os.access(options.native, os.X_OK):
        skip("the native build %s is not built" % options.native)
    rng = random.Random(options.seed)
    exe = os.path.abspath(options.exe)
    work = tempfile.mkdtemp(prefix="killed-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    original = bytes(rng.choice(b"abcdefghnopqrs \n") for _ in range(1 << 16)) * (SIZE >> 16)
    path = os.path.join(work, "in.dat")
    record = path + ".quorvex-resume"
    failures = cut = 0
    try:
        # Its runs are killed at any moment: a Wine server of its own.
        with runners_wine.own_server(work) as own, \
                runners_wine.wine_session(own) as (wine, env):
            for trial in range(options.trials):
                table, made = TABLES[trial // 2 % len(TABLES)]
                with open(os.path.join(work, "t.cxm"), "wb") as f:
                    f.write(table)
                want = original.translate(made)
                with open(path, "wb") as f:
                    f.write(original)
                proc = subprocess.Popen([wine, exe, "in.dat", "t.cxm"], cwd=work, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
                deadline = time.monotonic() + 60
                while not os.path.exists(record) and proc.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.002)
                seen = os.path.exists(record)
                time.sleep(rng.uniform(0, 0.05))
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                first = proc.wait(timeout=60)
                by_native = options.native is not None and trial % 2 == 1
                finisher = [os.path.abspath(options.native)] if by_native else [wine, exe]
                again = subprocess.run(finisher + ["in.dat", "t.cxm"], cwd=work, env=env,
                                       capture_output=True, timeout=300)
                with open(path, "rb") as f:
                    now = f.read()
                expect = want.translate(made) if first == 0 else want
                problems = []
                if again.returncode != 0 or b"Done, " not in again.stdout:
                    problems.append("run again: status %r, printed %r" % (again.returncode, again.stdout[-100:]))
                if now != expect:
                    problems.append("the file is not the table applied %s" % ("twice" if first == 0 else "once"))
                if os.path.exists(record):
                    problems.append("a record was left")
                if not seen:
                    problems.append("the first run kept no record of the cut run")
                cut += first != 0
                print("%-6s trial %d, table %s: first run %s; again (%s): status %d, %s" % (
                    "ok" if not problems else "FAILED", trial, table.decode(),
                    "cut" if first != 0 else "ended",
                    "native" if by_native else "Windows", again.returncode,
                    again.stderr.decode(errors="replace").strip()[-100:]))
                for problem in problems:
                    print("         " + problem)
                failures += bool(problems)
    finally:
        remove_tree(work)
    if cut == 0:
        print("FAILED no run was cut part-way")
        return 1
    print("%d of %d trials failed (%d cut)" % (failures, options.trials, cut))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
