#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times QUORVEX.EXE against COPY on FreeDOS under QEMU (software emulation).

For each FAT16 cluster size and each table, one disk holds a 4 MiB file of
random bytes.  Each boot runs, --rounds times, COPY of the file to a new
one and the tool over the file, in an order that turns by one each round.
A 7-byte program writes a mark to QEMU's debug port before and
after each of them, and the host takes the time of each mark as it comes:
so each run is timed alone, without the boot, and a COPY and a tool run
timed side by side, seconds apart, see the same host.  The ratio of each
round (tool / COPY) is printed as the median and range over all rounds of
all boots, with the median times.  The tables exchange pairs only, so an
even number of runs gives the file back as it was; the result is checked
after each boot.

  QUORVEX_FREEDOS_IMAGE=../shared/dos/freedos-boot.img PYTHONPATH=tests \\
      bench/freedos_bench.py --exe build/dos16/QUORVEX.EXE

More than one --exe (e.g. builds with other chunk sizes) are timed in the
same alternation and reported one line each.  So is FLOOR.COM
(bench/freedos_floor.S, assembled here with gcc and ld; --no-floor leaves
it out): it only reads each chunk through one handle and writes it back
through another, so its ratio is the least any in-place rewrite through DOS
could reach on that disk.  --data alternate makes every
other 32 KiB chunk free of the bytes the 2-pair table exchanges, so that
the tool leaves half the chunks unwritten (use it with --tables 2-pair).

The disk images live in memory (--work, by default /dev/shm where there is one):
the emulator's writes then never wait for the host's disk, whose write-back
of other work would otherwise add to some runs and not to others.
"""
import argparse
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from qvtest import freedos_machine as machine

# Cluster size in KiB -> disk size in MiB, so that FAT16 has enough clusters.
DISKS = {2: 64, 16: 256}


def tables():
    two = b"ab\x00\xff"
    rng = random.Random(7)
    values = list(range(256))
    rng.shuffle(values)
    full = bytes(v for i in range(128) for v in (values[2 * i], values[2 * i + 1])) * 2
    return {"2-pair": two, "256-pair": full}


def copy_disk(source, target):
    subprocess.run(["cp", "--sparse=always", source, target], check=True)


# MARK.COM: the first letter of its command line to the debug port 0E9h.
MARK = machine.MARK


def build_floor(work):
    """FLOOR.COM's bytes, assembled from bench/freedos_floor.S, or None."""
    obj = os.path.join(work, "floor.o")
    com = os.path.join(work, "FLOOR.COM")
    try:
        subprocess.run(["gcc", "-m16", "-c", "-o", obj, os.path.join(HERE, "freedos_floor.S")],
                       check=True)
        subprocess.run(["ld", "-m", "elf_i386", "-Ttext", "0x100", "--oformat", "binary",
                        "-o", com, obj], check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        print("FLOOR.COM not built (%s): its line is left out" % error, file=sys.stderr)
        return None
    with open(com, "rb") as f:
        return f.read()


def marked_boot(work, disk, batch, timeout):
    """Boots with the batch and returns the (letter, host time) of each mark."""
    run_disk = os.path.join(work, "run.img")
    copy_disk(disk, run_disk)
    machine.put_files(run_disk, {"RUN.BAT": machine.write_batch_text(batch)})
    path = os.path.join(work, "marks.sock")
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    marks = []

    def during(process, left):
        listener.settimeout(left)
        connection, _ = listener.accept()
        with connection:
            while True:
                got = connection.recv(64)
                now = time.monotonic()
                if not got:
                    return
                marks.extend((chr(c), now) for c in got)

    try:
        seconds = machine.boot(work, run_disk, timeout, machine={"during": during, "args": [
            "-chardev", "socket,id=marks,path=%s" % path,
            "-device", "isa-debugcon,iobase=0xe9,chardev=marks"]})
    finally:
        listener.close()
    if seconds is None:
        raise SystemExit("FreeDOS did not finish within %d s" % timeout)
    return marks, run_disk


def spans(marks):
    """Each run's seconds by its letter: from its mark to the next "e"."""
    times = {}
    for (letter, begun), (end, ended) in zip(marks, marks[1:]):
        if letter != "e" and end == "e":
            times.setdefault(letter, []).append(ended - begun)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", action="append", required=True, help="a built QUORVEX.EXE")
    parser.add_argument("--rounds", type=int, default=6, help="rounds in each boot")
    parser.add_argument("--boots", type=int, default=2, help="boots for each disk and table")
    parser.add_argument("--size", type=int, default=4 * 1024 * 1024, help="file size in bytes")
    parser.add_argument("--clusters", default="2,16", help="cluster sizes in KiB")
    parser.add_argument("--tables", default="2-pair,256-pair")
    parser.add_argument("--data", choices=["random", "alternate"], default="random")
    parser.add_argument("--no-floor", action="store_true", help="leave FLOOR.COM out")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--work", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None,
                        help="folder for the disk images (default: /dev/shm, else the temporary one)")
    options = parser.parse_args()
    reason = machine.missing()
    if reason:
        raise SystemExit("cannot run: " + reason)
    if len(options.exe) > 9:
        raise SystemExit("at most 9 --exe")

    data = random.Random(1).randbytes(options.size)
    if options.data == "alternate":
        # The odd chunks hold no byte of the 2-pair table's pairs.
        kept = bytes(sorted(set(range(256)) - set(tables()["2-pair"])))
        clean = bytes(kept[b % len(kept)] for b in data)
        data = b"".join(clean[i:i + 32768] if i // 32768 % 2 else data[i:i + 32768]
                        for i in range(0, len(data), 32768))
    work = tempfile.mkdtemp(prefix="fdbench-", dir=options.work)
    try:
        # (mark letter, name on the disk, label, bytes, command) of each program timed.
        programs = []
        for number, exe in enumerate(options.exe):
            with open(exe, "rb") as f:
                programs.append((str(number), "Q%d.EXE" % number, os.path.relpath(exe)[-24:],
                                 f.read(), "Q%d" % number))
        floor = None if options.no_floor else build_floor(work)
        if floor is not None:
            programs.append(("f", "FLOOR.COM", "FLOOR.COM (read+write)", floor, "FLOOR"))
        print("%-10s %-9s %-24s %7s %7s %7s %13s %6s  %s" % (
            "clusters", "table", "program", "COPY s", "tool s", "ratio", "range", "rounds",
            "goal: at most COPY's time"))
        for cluster in [int(c) for c in options.clusters.split(",")]:
            disk = os.path.join(work, "base.img")
            machine.make_disk(disk, cluster, DISKS.get(cluster, 128))
            files = {"IN.DAT": data, "MARK.COM": MARK}
            for _, on_disk, _, program, _ in programs:
                files[on_disk] = program
            for name, table in tables().items():
                files[name[:3].upper().replace("-", "") + ".CXM"] = table
            machine.put_files(disk, files)
            for name in options.tables.split(","):
                table_file = name[:3].upper().replace("-", "") + ".CXM"
                kinds = [("c", ["MARK c", "COPY IN.DAT OUT.DAT >NUL", "MARK e", "DEL OUT.DAT"])]
                for letter, _, _, _, command in programs:
                    kinds.append((letter, ["MARK " + letter,
                                           "%s IN.DAT %s >NUL" % (command, table_file),
                                           "MARK e"]))
                ratios = {letter: [] for letter, _, _, _, _ in programs}
                seconds = {}
                for _ in range(options.boots):
                    batch = []
                    for round_number in range(options.rounds):
                        turn = round_number % len(kinds)
                        for _, lines in kinds[turn:] + kinds[:turn]:
                            batch += lines
                    marks, run_disk = marked_boot(work, disk, batch, options.timeout)
                    # FLOOR.COM writes the bytes it read: only the tool's runs count.
                    check(run_disk, data, tables()[name], options.rounds * len(options.exe))
                    times = spans(marks)
                    if any(len(times.get(kind, [])) != options.rounds for kind, _ in kinds):
                        raise SystemExit("marks missing: %r" % marks)
                    for kind, values in times.items():
                        seconds.setdefault(kind, []).extend(values)
                    for letter in ratios:
                        ratios[letter] += [tool / copy for tool, copy
                                           in zip(times[letter], times["c"])]
                for letter, _, label, _, _ in programs:
                    within = sorted(ratios[letter])
                    ratio = statistics.median(within)
                    verdict = "met" if ratio <= 1 else "not met"
                    print("%-10s %-9s %-24s %7.2f %7.2f %6.2fx %13s %6d  %s" % (
                        "%d KiB" % cluster, name, label,
                        statistics.median(seconds["c"]), statistics.median(seconds[letter]),
                        ratio, "%.2f-%.2f" % (within[0], within[-1]), len(within),
                        "(the floor)" if letter == "f" else verdict))
                    sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def check(disk, original, table, runs=1):
    """The runs rewrote the file by the table's rule, written here directly."""
    mapping = list(range(256))
    seen = set()
    for i in range(0, len(table) - 1, 2):
        a, b = table[i], table[i + 1]
        if a not in seen:
            mapping[a] = b
            seen.add(a)
        if b not in seen:
            mapping[b] = a
            seen.add(b)
    want = bytes(mapping[c] for c in original) if runs % 2 else original
    got = machine.get_file(disk, "IN.DAT")
    if got != want:
        raise SystemExit("the tool's result is wrong (%s bytes)" % (len(got) if got else None))


if __name__ == "__main__":
    sys.exit(main())
