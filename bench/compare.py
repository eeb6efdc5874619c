#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process comparison of quorvex with tr, BusyBox tr, perl and dd.

Generates a text file (256 MiB by default) in tmpfs and the tables (ROT13,
two pairs, 256 random pairs, and a no-change table of one pair of equal
bytes), then times whole processes in alternating rounds: each round runs
quorvex and its peers once each, the order rotated round by round, with the
file restored before every run (untimed).  For each goal it prints the median
of the per-round ratios of quorvex to the fastest peer of that round, against
the goal:
    ROT13 at least 5x as fast as the fastest of tr + mv, BusyBox tr + mv, perl -pi;
    each of the three tables within 0.8 of dd's time (the worst one is the goal);
    with --disk-dir on an ext4 mount (file cached before each run, both
    commands flushing their writes): two pairs within dd conv=notrunc,fsync,
    and the no-change table within 0.5 of it;
    peak resident memory below tr's (medians of --memory-runs runs each, taking turns).
One command at a time, unpinned; rerun it a few times on a busy machine.
The files live in a folder of their own made inside --dir (and inside
--disk-dir), removed at the end; nothing else there is touched.

    bench/compare.py [--exe build/native/quorvex] [--rounds 7] [--mib 256]
                     [--dir /dev/shm] [--disk-dir DIR] [--no-disk]
                     [--memory-runs 5]

The peers run as the plain commands below, with the shell's part (the
redirections of tr and its rename) done by this script, so that each timing
covers one process:
    LC_ALL=C tr 'a-zA-Z' 'n-za-mN-ZA-M' < f > t && mv t f
    busybox tr 'a-zA-Z' 'n-za-mN-ZA-M' < f > t && mv t f   (when installed)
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
import tempfile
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
        "same": b"ee",  # pairs of equal bytes: matches, changes nothing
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


def peak_medians(args, base, table, tr):
    """The median peak of quorvex and of tr over --memory-runs runs each,
    taking turns (the resident size moves by a few hundred KiB from run to
    run), each on a fresh copy of `base`: ((median, runs), (median, runs)),
    or None without GNU time."""
    f = os.path.join(args.dir, "f")
    t = os.path.join(args.dir, "t")
    ours, theirs = [], []
    for _ in range(args.memory_runs):
        shutil.copyfile(base, f)
        kib = peak_kib([args.exe, f, table])
        if kib is None:
            return None
        ours.append(kib)
        shutil.copyfile(base, f)
        theirs.append(peak_kib([tr, "a-zA-Z", "n-za-mN-ZA-M"], stdin=f, stdout=t))
    return (statistics.median(ours), ours), (statistics.median(theirs), theirs)


class Bench:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.tr, self.perl, self.dd = which("tr"), which("perl"), which("dd")
        self.busybox = shutil.which("busybox")
        self.rows = []

    def commands(self, folder, table):
        f = os.path.join(folder, "f")
        t = os.path.join(folder, "t")
        rot13 = ["a-zA-Z", "n-za-mN-ZA-M"]
        found = {
            "quorvex": lambda: run([self.args.exe, f, table]),
            "tr": lambda: run([self.tr] + rot13, stdin=f, stdout=t,
                              then=lambda: os.replace(t, f)),
            "perl": lambda: run([self.perl, "-pi", "-e", "tr/a-zA-Z/n-za-mN-ZA-M/", f]),
            "dd": lambda: run([self.dd, f"if={f}", f"of={f}", "bs=64K", "conv=notrunc"]),
            "dd-fsync": lambda: run([self.dd, f"if={f}", f"of={f}", "bs=64K",
                                     "conv=notrunc,fsync"]),
        }
        if self.busybox:
            found["busybox-tr"] = lambda: run([self.busybox, "tr"] + rot13, stdin=f, stdout=t,
                                              then=lambda: os.replace(t, f))
        return found, f

    def group(self, label, base, folder, table, peers, rounds, goal, flush=False):
        """Alternating rounds of quorvex and `peers` on copies of `base`: each
        round runs every command once, the order rotated round by round, and
        compares quorvex with the fastest peer of that round."""
        commands, f = self.commands(folder, table)
        names = ["quorvex"] + [p for p in peers if p in commands]
        times = {name: [] for name in names}
        for round_ in range(rounds + 1):
            shift = round_ % len(names)
            for name in names[shift:] + names[:shift]:
                shutil.copyfile(base, f)
                if flush:
                    os.sync()  # the copy on the medium and cached: each run flushes its own writes
                    with open(f, "rb") as cached:
                        while cached.read(1 << 24):
                            pass
                result = commands[name]()
                if round_ > 0:  # round 0 warms up
                    times[name].append(result[0])
        ours = times["quorvex"]
        fastest = [min(times[p][i] for p in names[1:]) for i in range(rounds)]
        row = {
            "label": label, "peer": " | ".join(names[1:]),
            "ours": statistics.median(ours),
            "theirs": statistics.median(fastest),
            "ratio": statistics.median(a / b for a, b in zip(ours, fastest)),
            "peers": {p: statistics.median(times[p]) for p in names[1:]},
            "goal": goal,
        }
        self.rows.append(row)
        return row


PEER_COMMANDS = {
    "tr": "LC_ALL=C tr 'a-zA-Z' 'n-za-mN-ZA-M' < f > t && mv t f",
    "busybox-tr": "busybox tr 'a-zA-Z' 'n-za-mN-ZA-M' < f > t && mv t f",
    "perl": "perl -pi -e 'tr/a-zA-Z/n-za-mN-ZA-M/' f",
    "dd": "dd if=f of=f bs=64K conv=notrunc",
    "dd-fsync": "dd if=f of=f bs=64K conv=notrunc,fsync",
}


def fs_type(path):
    """The type of the file system holding `path`, from /proc/mounts."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    try:
        with open("/proc/mounts") as mounts:
            for line in mounts:
                fields = line.split()
                point = fields[1].replace("\\040", " ")
                if (path == point or path.startswith(point.rstrip("/") + "/")) and \
                        len(point) >= len(best):
                    best, kind = point, fields[2]
    except OSError:
        pass
    return kind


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
    parser.add_argument("--memory-runs", type=int, default=5,
                        help="runs of each program for the peak-memory medians")
    parser.add_argument("--dir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None,
                        help="a folder on tmpfs (default: /dev/shm, else the temporary one)")
    parser.add_argument("--disk-dir", default=None,
                        help="a folder on an ext4 mount, for the on-disk goals")
    parser.add_argument("--no-disk", action="store_true")
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    if not os.access(args.exe, os.X_OK):
        sys.exit(f"compare.py: no executable at {args.exe}; build the native preset first")

    # The bench's own folders: only these are emptied and removed.
    made = [tempfile.mkdtemp(prefix="quorvex-bench-", dir=args.dir)]
    args.dir = made[0]
    if args.disk_dir and not args.no_disk:
        made.append(tempfile.mkdtemp(prefix="quorvex-bench-", dir=args.disk_dir))
        args.disk_dir = made[1]
    try:
        compare(args)
    finally:
        for folder in made:
            shutil.rmtree(folder, ignore_errors=True)


def compare(args):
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
          f"after one warm-up; medians of per-round ratios")
    n = args.rounds
    tmpfs = f"{args.mib} MiB, {fs_type(args.dir)}"
    rot13_peers = ["tr", "busybox-tr", "perl"]
    bench.group(f"ROT13, {tmpfs}", base, args.dir, tables["rot13"], rot13_peers, n,
                ("speed", 5.0))
    table_rows = [bench.group(f"{name}, {tmpfs}", base, args.dir, tables[key], ["dd"], n,
                              ("within", 0.8))
                  for name, key in (("ROT13", "rot13"), ("2 pairs", "two"),
                                    ("256 random pairs", "random256"))]
    bench.group("ROT13, 1 KiB", small, args.dir, tables["rot13"], ["tr"], args.small_rounds,
                ("within", 1.0))
    disk_note = None
    if args.disk_dir and not args.no_disk:
        kind = fs_type(args.disk_dir)
        if kind != "ext4":
            disk_note = f"(--disk-dir is on {kind}, not ext4: the disk goals are for ext4)"
        disk_base = os.path.join(args.disk_dir, "base")
        shutil.copyfile(base, disk_base)
        on = f"{args.mib} MiB, {kind}"
        bench.group(f"2 pairs, {on}", disk_base, args.disk_dir, tables["two"], ["dd-fsync"],
                    args.disk_rounds, ("within", 1.0), flush=True)
        bench.group(f"no-change table, {on}", disk_base, args.disk_dir, tables["same"],
                    ["dd-fsync"], args.disk_rounds, ("within", 0.5), flush=True)

    print()
    print(f"{'case':32} {'peer (fastest of)':26} {'quorvex s':>10} {'peer s':>8} {'ratio':>7}  goal")
    for row in bench.rows:
        kind, bound = row["goal"]
        if kind == "speed":
            speedup = 1 / row["ratio"]
            shown, goal, met = f"{speedup:.2f}x", f">= {bound:g}x as fast", speedup >= bound
        else:
            shown, goal, met = f"{row['ratio']:.2f}", f"<= {bound:g} x peer", row["ratio"] <= bound
        print(f"{row['label']:32} {row['peer']:26} {row['ours']:10.4f} {row['theirs']:8.4f} "
              f"{shown:>7}  {goal}: {'met' if met else 'NOT met'}")
        if len(row["peers"]) > 1:
            print("    " + ", ".join(f"{p} {t:.4f} s" for p, t in row["peers"].items()))
    worst = max(table_rows, key=lambda r: r["ratio"])
    print(f"worst of the three tables against dd: {worst['label']} at {worst['ratio']:.2f} "
          f"(goal <= 0.8, aim 0.5): {'met' if worst['ratio'] <= 0.8 else 'NOT met'}")
    if disk_note:
        print(disk_note)
    elif not args.disk_dir:
        print("(disk goals: give --disk-dir on an ext4 mount)")
    print("peers:")
    for name in ["tr", "busybox-tr", "perl", "dd", "dd-fsync"]:
        if name != "busybox-tr" or bench.busybox:
            print(f"    {name:11} {PEER_COMMANDS[name]}")
    if not bench.busybox:
        print("    (busybox not installed: its tr left out; Debian: busybox)")
    print()
    peaks = peak_medians(args, base, tables["rot13"], bench.tr)
    if peaks is None:
        print("peak resident memory: needs GNU time at /usr/bin/time (Debian: time)")
    else:
        (ours, our_runs), (theirs, their_runs) = peaks
        ratio = ours / theirs
        print(f"peak resident memory (GNU time %M), ROT13 on {args.mib} MiB, medians of "
              f"{args.memory_runs} alternating runs: quorvex {ours:g} KiB, tr {theirs:g} KiB, "
              f"ratio {ratio:.2f} (goal < 1): {'met' if ratio < 1 else 'NOT met'}")
        print(f"    quorvex {sorted(our_runs)} KiB, tr {sorted(their_runs)} KiB")


if __name__ == "__main__":
    main()
