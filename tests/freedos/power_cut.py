#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Power cuts under FreeDOS: QEMU killed while QUORVEX.EXE rewrites a file.

C: (a FAT16 disk of 2 KiB clusters, freedos_machine.make_disk) holds the
tool, the ROT13 table as T.CXM and IN.DAT, a few MiB of random bytes.  The
boot diskette (a fresh copy each boot) holds the step that boot runs: MARK.COM
writes "S" to QEMU's debug port, ERRTO.COM runs `QUORVEX.EXE IN.DAT T.CXM`
in C:\\ with its standard error on A:, its output and status go there too,
and MARK.COM writes "E".  C: keeps only what the tool itself does.

The disk model: C: is a raw image under QEMU's IDE disk, behind the host's
page cache.  What DOS handed to the BIOS, and the BIOS to the disk, survives
QEMU's death by SIGKILL; what was still in FreeDOS's own buffers, or not
yet asked for, is lost, as when a PC's power is cut.  A sector is written
whole or not at all.

A whole run first: Done, status 0, the table applied once, no record left,
and the time from "S" to "E".  Then each cut: the same boot on a fresh disk,
QEMU killed a random moment after "S" (within the whole run's time; a cut
that comes after "E", or finds the run done, is not counted).  Read from
the host: each sector of IN.DAT is as it was or as the table makes it.
Then a boot on that disk runs the same command, which must print the banner
and "Done" for the bytes it swapped (those of the sectors the cut left as
they were), end with status 0, say on standard error that it finishes a cut
run up to a chunk's start that no old sector lies before and no new one
lies a chunk past (required where the cut left new sectors), and leave the
table applied exactly once, no IN.DA~, and a FAT that minfo and mdir read
and fsck.fat -n finds clean (the diskette has no CHKDSK).

Without QUORVEX_FREEDOS_IMAGE, QEMU or mtools it reports itself as skipped
(77); under CI=true it fails instead.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

from qvtest import freedos_machine as machine
from qvtest import texts
from qvtest.reliability import cuts_at_random, translation

SECTOR = 512
CHUNK = 32768
BOOT_SECONDS = 60  # a boot and a run take a few seconds
# The files of C:; anything else there afterwards is left by a run.
C_FILES = {"QUORVEX.EXE", "T.CXM", "IN.DAT", "RUN.BAT"}
STEP = ["@ECHO OFF", "A:\\MARK.COM S",
        "A:\\ERRTO.COM A:\\R.ERR QUORVEX.EXE IN.DAT T.CXM >A:\\R.TXT",
        "CALL A:\\LEVEL.BAT A:\\R.ST", "A:\\MARK.COM E"]
RESUMING = re.compile(rb"^quorvex: IN\.DAT: " + re.escape(texts.WORDS["Resuming"].encode()) +
                      rb"(\d+)\r\n$")


def make_c(work, files):
    disk = os.path.join(work, "c.img")
    machine.make_disk(disk)
    machine.put_files(disk, dict(files, **{"RUN.BAT": machine.write_batch_text(["CALL A:\\STEP.BAT"])}))
    return disk


def run_boot(work, disk, cut_after, launcher):
    """Boots on `disk` and runs STEP.  With `cut_after`, kills QEMU that many
    seconds after the "S" mark unless the "E" mark came first.  Returns
    (seconds from "S" to "E" or None, killed, the tool's status, output and
    standard error as A: keeps them)."""
    marks = os.path.join(work, "marks.out")
    if os.path.exists(marks):
        os.remove(marks)
    seen = {}

    def during(process, left):
        end = time.monotonic() + left
        while process.poll() is None and time.monotonic() < end:
            got = open(marks, "rb").read() if os.path.exists(marks) else b""
            now = time.monotonic()
            for mark in (b"S", b"E"):
                if mark in got and mark not in seen:
                    seen[mark] = now
            if b"E" in seen:
                return
            if cut_after is not None and b"S" in seen and now >= seen[b"S"] + cut_after:
                process.kill()  # SIGKILL: the power cut
                seen["killed"] = True
                return
            time.sleep(0.005)

    extra = {"STEP.BAT": machine.write_batch_text(STEP), "MARK.COM": machine.MARK,
             "ERRTO.COM": launcher, "LEVEL.BAT": machine.write_batch_text(machine.level_ladder())}
    wall = machine.boot(work, disk, BOOT_SECONDS, extra_boot_files=extra, machine={
        "during": during, "args": ["-device", "isa-debugcon,iobase=0xe9,chardev=marks",
                                   "-chardev", "file,id=marks,path=" + marks]})
    out, status, err = (on_a(work, name) for name in ("R.TXT", "R.ST", "R.ERR"))
    try:
        status = int(status.decode("latin-1").strip())
    except (AttributeError, ValueError):
        status = None
    took = seen[b"E"] - seen[b"S"] if b"S" in seen and b"E" in seen else None
    if wall is None:
        err = (err or b"") + b"<the machine did not end in time>"
    return took, seen.get("killed", False), status, out, err


def on_a(work, name):
    """A file of the boot's diskette, or None."""
    done = subprocess.run(["mtype", "-i", os.path.join(work, "boot.img"), "::/" + name],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=machine._env())
    return done.stdout if done.returncode == 0 else None


def sectors(now, old, new):
    """(offsets of sectors as the table makes them and not as they were,
    of sectors as they were and not new, of sectors that are neither)."""
    fresh, stale, bad = [], [], []
    for at in range(0, len(old), SECTOR):
        block = now[at:at + SECTOR]
        if block == old[at:at + SECTOR]:
            if block != new[at:at + SECTOR]:
                stale.append(at)
        elif block == new[at:at + SECTOR]:
            fresh.append(at)
        else:
            bad.append(at)
    return fresh, stale, bad


def disk_problems(work, disk):
    """What minfo, mdir and fsck.fat -n say of C:, and files left on it."""
    problems = []
    for command in (["minfo"], ["mdir", "-a"]):
        done = subprocess.run(command + ["-i", machine._target(disk), "::/"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=machine._env())
        if done.returncode != 0:
            problems.append("%s fails: %s" % (command[0], done.stdout.decode("latin-1")[-300:]))
    # fsck.fat takes no offset: the partition is copied out.
    part = os.path.join(work, "part.img")
    with open(disk, "rb") as f, open(part, "wb") as out:
        f.seek(machine.PART_OFFSET)
        shutil.copyfileobj(f, out)
    fsck = shutil.which("fsck.fat") or "/usr/sbin/fsck.fat"
    done = subprocess.run([fsck, "-n", part], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    os.remove(part)
    if done.returncode != 0:
        problems.append("fsck.fat -n: status %d: %s" % (done.returncode, done.stdout.decode("latin-1")[-400:]))
    left = set(machine.list_files(disk)) - C_FILES
    if left:
        problems.append("left on C:: %s" % " ".join(sorted(left)))
    return problems


def run_problems(result, count):
    """A run that must end Done for `count` bytes, status 0."""
    _, _, status, out, _ = result
    wanted = texts.printed(texts.BANNER + [texts.DONE % count], b"\r\n")
    problems = []
    if status != 0 or out != wanted:
        problems.append("status %r, printed %r; expected 0 and %r" % (status, out, wanted))
    return problems


def cut(work, files, delay, launcher, original, expected, to):
    """One cut `delay` s after the start and the run that finishes it.
    Returns (problems, a note), or (None, the run's time) when the run
    ended before the cut came."""
    disk = make_c(work, files)
    took, killed, _, _, err = run_boot(work, disk, delay, launcher)
    if not killed and took is None:
        return ["the machine gave no end mark: %r" % (err or b"")[-200:]], ""
    now = machine.get_file(disk, "IN.DAT")
    record = machine.get_file(disk, "IN.DA~")
    if not killed or (record is None and now == expected):
        return None, took
    if now is None or len(now) != len(original):
        return ["after the cut IN.DAT has %s bytes" % (len(now) if now else None)], ""
    fresh, stale, bad = sectors(now, original, expected)
    note = "%d of %d sectors new, record %s" % (len(fresh), len(original) // SECTOR,
                                                 "there" if record is not None else "none")
    problems = []
    if bad:
        problems.append("after the cut, sectors at %s are neither old nor new" % bad[:8])
    count = sum(sum(1 for b in original[at:at + SECTOR] if to[b] != b) for at in stale)

    again = run_boot(work, disk, None, launcher)
    err = again[4] or b""
    problems += run_problems(again, count)
    resumed = RESUMING.match(err)
    if resumed:
        start = int(resumed.group(1))
        note += ", finished from byte %d" % start
        if start % CHUNK or (stale and stale[0] < start) or (fresh and fresh[-1] >= start + CHUNK):
            problems.append("finished from byte %d, but the cut left new sectors up to %s and old "
                            "ones from %s" % (start, fresh[-1] if fresh else None, stale[0] if stale else None))
    elif err or fresh:
        problems.append("standard error %r; expected the line of a cut run finished" % err[:200])
    after = machine.get_file(disk, "IN.DAT")
    if after != expected:
        fresh, stale, bad = sectors(after or b"", original, expected)
        problems.append("IN.DAT is not the table applied once: %d sectors as they were, %d neither "
                        "(the first at %s)" % (len(stale), len(bad), (stale + bad)[:1]))
    problems += disk_problems(work, disk)
    return problems, note


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, help="QUORVEX.EXE")
    parser.add_argument("--errto", required=True, help="ERRTO.COM, built from errto.S")
    parser.add_argument("--table", required=True, help="the ROT13 table, examples/rot13.cxm")
    parser.add_argument("--cuts", type=int, default=5)
    parser.add_argument("--size-kib", type=int, default=4096)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--budget", type=float, default=400, help="seconds; no cut starts after")
    options = parser.parse_args()
    reason = machine.missing()
    if reason:
        return machine.skip_or_fail(reason)
    began = time.monotonic()
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    print("seed %d (rerun with --seed %d)" % (seed, seed))
    with open(options.exe, "rb") as f:
        program = f.read()
    with open(options.errto, "rb") as f:
        launcher = f.read()
    with open(options.table, "rb") as f:
        table = f.read()
    to, hits = translation(table)
    original = rng.randbytes(options.size_kib * 1024)
    expected = original.translate(to)
    files = {"QUORVEX.EXE": program, "T.CXM": table, "IN.DAT": original}

    with tempfile.TemporaryDirectory(prefix="freedos-cut-", dir=os.environ.get("QUORVEX_E2E_TMP")) as work:
        disk = make_c(work, files)
        whole = run_boot(work, disk, None, launcher)
        problems = run_problems(whole, sum(original.count(b) for b in hits))
        if whole[4]:
            problems.append("a whole run wrote %r to standard error" % whole[4][:200])
        if machine.get_file(disk, "IN.DAT") != expected:
            problems.append("a whole run did not leave the table applied once")
        problems += disk_problems(work, disk)
        if problems or whole[0] is None:
            print("FAILED a whole run: " + "; ".join(problems or ["no marks from the machine"]))
            return 1
        duration = whole[0]
        print("ok     a whole run over %d KiB takes %.2f s" % (options.size_kib, duration))

        return cuts_at_random(
            rng, duration, options.cuts, options.budget, began,
            lambda delay: cut(work, files, delay, launcher, original, expected, to))


if __name__ == "__main__":
    sys.exit(main())
