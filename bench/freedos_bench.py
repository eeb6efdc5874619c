#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times QUORVEX.EXE against COPY on FreeDOS under QEMU (software emulation).

For each FAT16 cluster size and each table, one disk holds a 4 MiB file of
random bytes; three kinds of boot alternate, each on its own copy of the
disk: a bare boot (nothing run), COPY of the file to a new one, and the tool
run over the file.  Each round boots every kind once, in an order that
turns by one each round.  The best of the rounds of each is kept, the bare
boot taken off the other two, and their ratio printed (by wall time, and
by the emulator's processor time); and, as the host's speed drifts from
minute to minute, the median and range of the ratios within each round
(its own bare boot taken off its own COPY and tool).

  QUORVEX_FREEDOS_IMAGE=../shared/dos/freedos-boot.img \\
      bench/freedos_bench.py --exe build/dos16/QUORVEX.EXE

More than one --exe (e.g. builds with other chunk sizes) are timed in the
same alternation and reported one line each.  --data alternate makes every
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
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "freedos"))
import freedos_machine as machine  # noqa: E402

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


def timed_boot(work, disk, batch, timeout):
    run_disk = os.path.join(work, "run.img")
    copy_disk(disk, run_disk)
    machine.put_files(run_disk, {"RUN.BAT": machine.write_batch_text(batch)})
    cpu = []
    seconds = machine.boot(work, run_disk, timeout, times=cpu)
    if seconds is None:
        raise SystemExit("FreeDOS did not finish within %d s" % timeout)
    return seconds, cpu[0], run_disk


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", action="append", required=True, help="a built QUORVEX.EXE")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=4 * 1024 * 1024, help="file size in bytes")
    parser.add_argument("--clusters", default="2,16", help="cluster sizes in KiB")
    parser.add_argument("--tables", default="2-pair,256-pair")
    parser.add_argument("--data", choices=["random", "alternate"], default="random")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--work", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None,
                        help="folder for the disk images (default: /dev/shm, else the temporary one)")
    options = parser.parse_args()
    reason = machine.missing()
    if reason:
        raise SystemExit("cannot run: " + reason)

    data = random.Random(1).randbytes(options.size)
    if options.data == "alternate":
        # The odd chunks hold no byte of the 2-pair table's pairs.
        kept = bytes(sorted(set(range(256)) - set(tables()["2-pair"])))
        clean = bytes(kept[b % len(kept)] for b in data)
        data = b"".join(clean[i:i + 32768] if i // 32768 % 2 else data[i:i + 32768]
                        for i in range(0, len(data), 32768))
    work = tempfile.mkdtemp(prefix="fdbench-", dir=options.work)
    try:
        print("%-10s %-9s %-24s %8s %9s %9s %7s %7s %7s %13s" % (
            "clusters", "table", "program", "bare s", "COPY-bare", "tool-bare", "ratio", "cpu",
            "rounds", "range"))
        for cluster in [int(c) for c in options.clusters.split(",")]:
            disk = os.path.join(work, "base.img")
            machine.make_disk(disk, cluster, DISKS.get(cluster, 128))
            files = {"IN.DAT": data}
            for number, exe in enumerate(options.exe):
                with open(exe, "rb") as f:
                    files["Q%d.EXE" % number] = f.read()
            for name, table in tables().items():
                files[name[:3].upper().replace("-", "") + ".CXM"] = table
            machine.put_files(disk, files)
            for name in options.tables.split(","):
                table_file = name[:3].upper().replace("-", "") + ".CXM"
                kinds = [("bare", [])]
                kinds.append(("copy", ["COPY IN.DAT OUT.DAT >NUL"]))
                for number in range(len(options.exe)):
                    kinds.append(("Q%d" % number, ["Q%d IN.DAT %s >NUL" % (number, table_file)]))
                best, cpu, rounds = {}, {}, []
                for number in range(options.rounds):
                    turn = number % len(kinds)
                    times = {}
                    for kind, batch in kinds[turn:] + kinds[:turn]:
                        seconds, used, run_disk = timed_boot(work, disk, batch, options.timeout)
                        if kind.startswith("Q"):
                            check(run_disk, data, tables()[name])
                        best[kind] = min(best.get(kind, seconds), seconds)
                        cpu[kind] = min(cpu.get(kind, used), used)
                        times[kind] = seconds
                    rounds.append(times)
                copy = best["copy"] - best["bare"]
                copy_cpu = cpu["copy"] - cpu["bare"]
                for number, exe in enumerate(options.exe):
                    tool = best["Q%d" % number] - best["bare"]
                    tool_cpu = cpu["Q%d" % number] - cpu["bare"]
                    within = sorted((t["Q%d" % number] - t["bare"]) / (t["copy"] - t["bare"])
                                    for t in rounds)
                    print("%-10s %-9s %-24s %8.2f %9.2f %9.2f %6.2fx %6.2fx %6.2fx %13s" % (
                        "%d KiB" % cluster, name, os.path.relpath(exe)[-24:], best["bare"],
                        copy, tool, tool / copy, tool_cpu / copy_cpu, statistics.median(within),
                        "%.2f-%.2f" % (within[0], within[-1])))
                    sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def check(disk, original, table):
    """The run rewrote the file by the table's rule, written here directly."""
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
    want = bytes(mapping[c] for c in original)
    got = machine.get_file(disk, "IN.DAT")
    if got != want:
        raise SystemExit("the tool's result is wrong (%s bytes)" % (len(got) if got else None))


if __name__ == "__main__":
    sys.exit(main())
