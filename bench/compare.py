#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process comparison of quorvex with tr, perl and dd on a generated file.

Generates a text file (256 MiB by default) in tmpfs and three tables (ROT13,
two pairs, 256 random pairs), then times whole processes in alternating
rounds: each round runs quorvex and its peer once each, in turn, with the
file restored before every run (untimed).  Prints the median wall time of
each, the median of the per-round ratios, peak resident memory, and whether
each goal holds.  One thread, no pinning; rerun it a few times on a busy
machine.

    bench/compare.py [--exe build/native/quorvex] [--rounds 7] [--mib 256]
                     [--dir /dev/shm/quorvex-bench] [--disk-dir DIR] [--no-disk]

The peers run as the plain commands below, with the shell's part (the
redirections of tr and its rename) done by this script, so that each timing
covers one process:
    LC_ALL=C tr 'a-zA-Z' 'n-za-mN-ZA-M' < f > t && mv t f
    perl -pi -e 'tr/a-zA-Z/n-za-mN-ZA-M/' f
    dd if=f of=f bs=64K conv=notrunc            (the in-place floor)
    dd if=f of=f bs=64K conv=notrunc,fsync      (the floor on disk)
"""
import argparse
import os
import platform
import random
import shutil
import statistics
import string
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, LC_ALL="C")


def which(name):
    path = shutil.which(name)
    if path is None:
        sys.exit(f"compare.py: '{name}' is needed (Debian: coreutils, perl)")
    return path


def make_text(path, mib, seed=5):
    """Letters, digits, blanks and punctuation in lines of 70 characters."""
    alphabet = (string.ascii_lowercase * 3 + string.ascii_uppercase + " " * 5 +
                string.digits + ".,").encode()
    spread = bytes(alphabet[i % len(alphabet)] for i in range(256))
    generator = random.Random(seed)
    with open(path, "wb") as out:
        for _ in range(mib):
            block = bytearray(generator.randbytes(1 << 20).translate(spread))
            block[70::71] = b"\n" * len(block[70::71])
            out.write(block)


def make_tables(folder):
    lower, upper = string.ascii_lowercase, string.ascii_uppercase
    rot13 = "".join(lower[i] + lower[i + 13] for i in range(13))
    rot13 += "".join(upper[i] + upper[i + 13] for i in range(13))
    tables = {
        "rot13": rot13.encode(),
        "two": b"eoat",
        "random256": random.Random(256).randbytes(512),
    }
    paths = {}
    for name, data in tables.items():
        paths[name] = os.path.join(folder, name + ".cxm")
        with open(paths[name], "wb") as out:
            out.write(data)
    return paths


def run(argv, stdin=None, stdout=None, then=None):
    """One whole process: (wall seconds, user+sys seconds, peak KiB)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin or os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, ENV, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    if then:
        then()
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"compare.py: {' '.join(argv)} failed with {status}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def peak_kib(argv, stdin=None, stdout=None):
    """Peak resident memory of one process as GNU time reports it.  (A child
    of this script would inherit the interpreter's own peak at exec.)"""
    gnu_time = "/usr/bin/time"
    if not os.access(gnu_time, os.X_OK):
        return None
    report = os.path.join(os.path.dirname(stdout or argv[-1]), "peak.txt")
    run([gnu_time, "-f", "%M", "-o", report] + argv, stdin=stdin, stdout=stdout)
    with open(report) as text:
        kib = int(text.read().split()[-1])
    os.remove(report)
    return kib


class Bench:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.tr, self.perl, self.dd = which("tr"), which("perl"), which("dd")
        self.rows = []

    def commands(self, base, folder, table):
        f = os.path.join(folder, "f")
        t = os.path.join(folder, "t")
        return {
            "quorvex": lambda: run([self.args.exe, f, table]),
            "tr": lambda: run([self.tr, "a-zA-Z", "n-za-mN-ZA-M"], stdin=f, stdout=t,
                              then=lambda: os.replace(t, f)),
            "perl": lambda: run([self.perl, "-pi", "-e", "tr/a-zA-Z/n-za-mN-ZA-M/", f]),
            "dd": lambda: run([self.dd, f"if={f}", f"of={f}", "bs=64K", "conv=notrunc"]),
            "dd-fsync": lambda: run([self.dd, f"if={f}", f"of={f}", "bs=64K",
                                     "conv=notrunc,fsync"]),
        }, f

    def pair(self, label, base, folder, table, peer, rounds, goal, flush=False):
        """Alternating rounds of quorvex and `peer` on copies of `base`."""
        commands, f = self.commands(base, folder, table)
        ours, theirs = [], []
        for round_ in range(rounds + 1):
            order = [("quorvex", ours), (peer, theirs)]
            if round_ % 2:
                order.reverse()
            for name, into in order:
                shutil.copyfile(base, f)
                if flush:
                    os.sync()
                result = commands[name]()
                if round_ > 0:  # round 0 warms up
                    into.append(result)
        ratios = [a[0] / b[0] for a, b in zip(ours, theirs)]
        row = {
            "label": label, "peer": peer,
            "ours": statistics.median(r[0] for r in ours),
            "theirs": statistics.median(r[0] for r in theirs),
            "ratio": statistics.median(ratios),
            "goal": goal,
        }
        self.rows.append(row)
        return row


def check_same_result(args, base, folder, table, tr):
    """quorvex's ROT13 and tr's agree byte for byte, as a sanity check."""
    f = os.path.join(folder, "check_q")
    t = os.path.join(folder, "check_t")
    head = os.path.join(folder, "check_in")
    with open(base, "rb") as src, open(head, "wb") as out:
        out.write(src.read(3 << 20))
    shutil.copyfile(head, f)
    run([args.exe, f, table])
    run([tr, "a-zA-Z", "n-za-mN-ZA-M"], stdin=head, stdout=t)
    with open(f, "rb") as a, open(t, "rb") as b:
        same = a.read() == b.read()
    for p in (f, t, head):
        os.remove(p)
    if not same:
        sys.exit("compare.py: quorvex and tr disagree on the ROT13 result")


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "build", "native", "quorvex"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--small-rounds", type=int, default=101)
    parser.add_argument("--disk-rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--dir", default="/dev/shm/quorvex-bench")
    parser.add_argument("--disk-dir", default=os.path.join(HERE, "..", "build", "bench-disk"))
    parser.add_argument("--no-disk", action="store_true")
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    if not os.access(args.exe, os.X_OK):
        sys.exit(f"compare.py: no executable at {args.exe}; build the native preset first")

    os.makedirs(args.dir, exist_ok=True)
    base = os.path.join(args.dir, "base")
    make_text(base, args.mib)
    small = os.path.join(args.dir, "small")
    with open(base, "rb") as src, open(small, "wb") as out:
        out.write(src.read(1024))
    tables = make_tables(args.dir)
    bench = Bench(args, args.dir)
    check_same_result(args, base, args.dir, tables["rot13"], bench.tr)

    print(f"machine: {cpu_name()}, {os.cpu_count()} cores, Linux {platform.release()}")
    print(f"file: {args.mib} MiB of text in {args.dir}; {args.rounds} alternating rounds "
          f"after one warm-up; medians")
    n = args.rounds
    bench.pair(f"ROT13, {args.mib} MiB, tmpfs", base, args.dir, tables["rot13"], "tr", n, ("speed", 8))
    bench.pair(f"ROT13, {args.mib} MiB, tmpfs", base, args.dir, tables["rot13"], "perl", n,
               ("speed", 8))
    bench.pair(f"2 pairs, {args.mib} MiB, tmpfs", base, args.dir, tables["two"], "dd", n,
               ("within", 1.5))
    bench.pair(f"256 random pairs, {args.mib} MiB, tmpfs", base, args.dir, tables["random256"], "dd",
               n, ("within", 3.0))
    bench.pair("ROT13, 1 KiB, tmpfs", small, args.dir, tables["rot13"], "tr", args.small_rounds,
               ("within", 1.0))
    if not args.no_disk:
        os.makedirs(args.disk_dir, exist_ok=True)
        disk_base = os.path.join(args.disk_dir, "base")
        shutil.copyfile(base, disk_base)
        bench.pair(f"2 pairs, {args.mib} MiB, disk", disk_base, args.disk_dir, tables["two"],
                   "dd-fsync", args.disk_rounds, ("within", 1.2), flush=True)
        shutil.rmtree(args.disk_dir)

    print()
    print(f"{'case':34} {'peer':9} {'quorvex s':>10} {'peer s':>10} {'ratio':>8}  goal")
    for row in bench.rows:
        kind, bound = row["goal"]
        if kind == "speed":
            speedup = 1 / row["ratio"]
            shown, goal, met = f"{speedup:.2f}x", f">= {bound:g}x as fast", speedup >= bound
        else:
            shown, goal, met = f"{row['ratio']:.2f}", f"<= {bound:g} x peer", row["ratio"] <= bound
        print(f"{row['label']:34} {row['peer']:9} {row['ours']:10.4f} {row['theirs']:10.4f} "
              f"{shown:>8}  {goal}: {'met' if met else 'NOT met'}")
    floor = bench.rows[0]["theirs"] / bench.rows[2]["theirs"]
    print(f"(the in-place floor, dd, is itself {floor:.2f}x as fast as tr here: the most any "
          f"in-place rewrite through read and write can reach)")
    f = os.path.join(args.dir, "f")
    t = os.path.join(args.dir, "t")
    shutil.copyfile(base, f)
    ours = peak_kib([args.exe, f, tables["rot13"]])
    theirs = peak_kib([bench.tr, "a-zA-Z", "n-za-mN-ZA-M"], stdin=f, stdout=t)
    print()
    if ours is None:
        print("peak resident memory: needs GNU time at /usr/bin/time (Debian: time)")
    else:
        print(f"peak resident memory (GNU time %M), ROT13 on {args.mib} MiB: quorvex {ours} KiB, "
              f"tr {theirs} KiB: {'met' if ours <= theirs else 'NOT met'}")
    for p in os.listdir(args.dir):
        os.remove(os.path.join(args.dir, p))
    os.rmdir(args.dir)


if __name__ == "__main__":
    main()
