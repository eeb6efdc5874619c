#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process comparison of quorvex with dd, tr, BusyBox tr and perl, in
every condition it is run in, in one run.

Writes a text file (256 MiB by default) and gives every command a copy of
its own, made once: each run rewrites its own file in place, and every table
is a set of exchanges that a second run undoes (ROT13, two pairs, 128 pairs
over all 256 byte values, a pair of equal bytes that changes nothing), so no
run starts from a fresh copy.  Each condition runs alternating rounds (one
warm-up round, then --rounds counted ones, the order rotated round by round)
and takes the median of the per-round ratios of quorvex to its peer.  The
conditions (--only picks some, by these names):

  idle      page cache, idle machine: each of ROT13, 2 pairs and 128 pairs
            against dd (the worst is the goal, <= 0.6), and the processor
            time (user + system) against dd's on the same work (<= 1.2)
  peers     ROT13 at least 8x as fast as the fastest of tr + mv, BusyBox
            tr + mv and perl -pi
  memory    peak resident memory below tr's (medians of --memory-runs runs)
  small     ROT13 on a 1 KiB file within tr's time
  one-cpu   the script and its children held to one processor: <= 1.05 of dd
            with the widest kernel, <= 1.15 with AVX2 forced (--avx2-exe, the
            tool built with QUORVEX_WIDEST_KERNEL=kKernelAvx2Nibble, as a
            processor without AVX-512 runs it)
  busy-two  two processors kept busy by four loops (two pinned to each):
            median <= 1.0 of dd, slowest run <= 1.5 of dd's slowest
  busy-all  one loop pinned to every processor the script may use: the same
  ext4      a flushed ext4 disk (a loop-mounted image this script makes when
            run as root, else --disk-dir): 2 pairs <= 0.9 of dd
            conv=notrunc,fsync, slowest <= 1.3 of dd's slowest, and the
            table that changes nothing <= 0.2 of it
  wine      the Windows build under Wine against win_floor.exe (a 64 KiB
            ReadFile/WriteFile loop on one handle, flushed at the end) <= 1.1,
            and against the native build (aim <= 2)
Every row names the kernel that ran: the one this tree's build chooses on
this processor, as bench/kernel_run (kernel_run_avx2 for the forced row)
names it; the Windows build holds the same kernels and chooses alike.  A
--exe or --win-exe of another build may choose otherwise.  The busy loops
are started by this script and ended by their own process ids.  The DOS
build is timed by bench/freedos_bench.py.  Every row prints its goal and
the command that reruns it.  The files live in folders of their own made
inside --dir (and --disk-dir), removed at the end; nothing else there is
touched.

    PYTHONPATH=tests bench/compare.py [--exe build/native/quorvex] [--rounds 9]
        [--mib 256] [--dir /dev/shm] [--disk-dir DIR] [--image-dir /var/tmp]
        [--win-exe build/win32/quorvex.exe] [--avx2-exe build/native/bench/quorvex_avx2]
        [--only idle,ext4,...]

(tests/ on PYTHONPATH: the script imports the tests' shared package.)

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
import shlex
import shutil
import signal
import statistics
import string
import subprocess
import sys
import tempfile
import time

from qvtest import runners_wine
from qvtest.timing import ENV, run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CONDITIONS = ["idle", "peers", "memory", "small", "one-cpu", "busy-two", "busy-all", "ext4",
              "wine"]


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
    """Tables whose second run undoes the first."""
    lower, upper = string.ascii_lowercase, string.ascii_uppercase
    rot13 = "".join(lower[i] + lower[i + 13] for i in range(13))
    rot13 += "".join(upper[i] + upper[i + 13] for i in range(13))
    every = list(range(256))
    random.Random(128).shuffle(every)
    tables = {
        "rot13": rot13.encode(),
        "two": b"eoat",
        "all128": bytes(every),  # 128 pairs, each byte value in exactly one
        "same": b"ee",  # a pair of equal bytes: matches, changes nothing
    }
    paths = {}
    for name, data in tables.items():
        paths[name] = os.path.join(folder, name + ".cxm")
        with open(paths[name], "wb") as out:
            out.write(data)
    return paths


def peak_kib(peak_run, argv, stdin=None, stdout=None):
    """Peak resident memory of one process, started by bench/peak_run (a
    process started from this interpreter would begin with its peak)."""
    command = [peak_run]
    if stdin:
        command += ["-i", stdin]
    if stdout:
        command += ["-o", stdout]
    done = subprocess.run(command + argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          env=ENV, timeout=600)
    if done.returncode != 0:
        sys.exit(f"compare.py: {' '.join(argv)} failed with {done.returncode}")
    return int(done.stdout.split()[-1])


class Loops:
    """Busy loops pinned to the given processors, started here and ended by
    their own process ids."""

    def __init__(self, cpus):
        self.pids = []
        try:
            for cpu in cpus:
                pid = os.posix_spawn(sys.executable, [sys.executable, "-c", "while True: pass"],
                                     ENV)
                self.pids.append(pid)
                os.sched_setaffinity(pid, {cpu})
        except BaseException:
            self.end()
            raise
        time.sleep(0.2)  # each loop past its start-up

    def end(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
        self.pids = []


class Bench:
    def __init__(self, args):
        self.args = args
        self.tr, self.perl, self.dd = which("tr"), which("perl"), which("dd")
        self.busybox = shutil.which("busybox")
        self.rows = []
        self.notes = []
        self.kernel = chosen_kernel(args.kernel_run, self.notes)
        self.avx2_kernel = chosen_kernel(args.kernel_run_avx2, self.notes)

    def files(self, folder, base, names):
        """Each command's own file, a copy of `base` made once."""
        found = {}
        for name in names:
            found[name] = os.path.join(folder, "f-" + name)
            if not os.path.exists(found[name]):
                shutil.copyfile(base, found[name])
        return found

    def commands(self, folder, base, table, names):
        files = self.files(folder, base, names)
        rot13 = ["a-zA-Z", "n-za-mN-ZA-M"]

        def tr_like(program, f):
            t = f + ".t"
            return lambda: run(program + rot13, stdin=f, stdout=t, then=lambda: os.replace(t, f))

        def dd(f, conv):
            return lambda: run([self.dd, f"if={f}", f"of={f}", "bs=64K", f"conv={conv}"])

        made = {}
        for name, f in files.items():
            if name == "quorvex":
                made[name] = (lambda f: lambda: run([self.args.exe, f, table]))(f)
            elif name == "quorvex-avx2":
                made[name] = (lambda f: lambda: run([self.args.avx2_exe, f, table]))(f)
            elif name == "tr":
                made[name] = tr_like([self.tr], f)
            elif name == "busybox-tr":
                made[name] = tr_like([self.busybox, "tr"], f)
            elif name == "perl":
                made[name] = (lambda f: lambda: run(
                    [self.perl, "-pi", "-e", "tr/a-zA-Z/n-za-mN-ZA-M/", f]))(f)
            elif name == "dd":
                made[name] = dd(f, "notrunc")
            elif name == "dd-fsync":
                made[name] = dd(f, "notrunc,fsync")
        return made

    def rounds(self, commands, rounds, before=None):
        """Alternating rounds: every command once per round, the order
        rotated round by round, round 0 a warm-up.  name -> [(wall, cpu)]."""
        names = list(commands)
        times = {name: [] for name in names}
        for round_ in range(rounds + 1):
            shift = round_ % len(names)
            for name in names[shift:] + names[:shift]:
                if before:
                    before()
                wall, cpu, _ = commands[name]()
                if round_ > 0:
                    times[name].append((wall, cpu))
        return times

    def add(self, condition, label, ours, theirs, peer, goal, kind="wall", aim=False,
            kernel=None):
        """A row: the median of per-round ratios of `ours` to `theirs` (lists
        of (wall, cpu), or per round the fastest of several peers); `kernel`
        is the one the run of `ours` chose (by default the tool's)."""
        index = 0 if kind in ("wall", "slowest") else 1
        a = [t[index] for t in ours]
        b = [t[index] for t in theirs]
        if kind == "slowest":
            ratio = max(a) / max(b)
            shown_ours, shown_theirs = max(a), max(b)
        else:
            ratio = statistics.median(x / y for x, y in zip(a, b))
            shown_ours, shown_theirs = statistics.median(a), statistics.median(b)
        self.rows.append({"condition": condition, "label": label, "peer": peer, "kind": kind,
                          "ours": shown_ours, "theirs": shown_theirs, "ratio": ratio,
                          "goal": goal, "aim": aim, "kernel": kernel or self.kernel})

    def against_dd(self, condition, label, folder, base, table, rounds, peer="dd",
                   before=None, slowest=None, goal=1.0):
        times = self.rounds(self.commands(folder, base, table, ["quorvex", peer]), rounds, before)
        self.add(condition, label, times["quorvex"], times[peer], peer, goal)
        if slowest is not None:
            self.add(condition, label + ", slowest run", times["quorvex"], times[peer], peer,
                     slowest, kind="slowest")
        return times


PEER_COMMANDS = {
    "tr": "LC_ALL=C tr 'a-zA-Z' 'n-za-mN-ZA-M' < f > t && mv t f",
    "busybox-tr": "busybox tr 'a-zA-Z' 'n-za-mN-ZA-M' < f > t && mv t f",
    "perl": "perl -pi -e 'tr/a-zA-Z/n-za-mN-ZA-M/' f",
    "dd": "dd if=f of=f bs=64K conv=notrunc",
    "dd-fsync": "dd if=f of=f bs=64K conv=notrunc,fsync",
}


def chosen_kernel(kernel_run, notes):
    """The kernel a run of the build of `kernel_run` chooses here, as that
    program names it."""
    try:
        done = subprocess.run([kernel_run, "chosen", "pairs2", "50", "0"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    except OSError as error:
        notes.append(f"no kernel named: {kernel_run}: {error.strerror}; build the native "
                     f"preset's benchmarks")
        return "unknown"
    words = done.stdout.decode("utf-8", "replace").split()
    if done.returncode != 0 or not words:
        notes.append(f"no kernel named: {kernel_run} ended with status {done.returncode}")
        return "unknown"
    return words[0]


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


def check_same_result(exe, base, folder, table, tr):
    """quorvex's ROT13 and tr's agree byte for byte, as a sanity check."""
    f = os.path.join(folder, "check_q")
    t = os.path.join(folder, "check_t")
    head = os.path.join(folder, "check_in")
    with open(base, "rb") as src, open(head, "wb") as out:
        out.write(src.read(3 << 20))
    shutil.copyfile(head, f)
    run([exe, f, table])
    run([tr, "a-zA-Z", "n-za-mN-ZA-M"], stdin=head, stdout=t)
    with open(f, "rb") as a, open(t, "rb") as b:
        same = a.read() == b.read()
    for p in (f, t, head):
        os.remove(p)
    if not same:
        sys.exit(f"compare.py: {exe} and tr disagree on the ROT13 result")


def cpu_name():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def rerun_command(condition):
    """This run's command line with --only naming one condition."""
    words, skip = [], False
    for word in sys.argv[1:]:
        if skip:
            skip = False
            continue
        if word == "--only":
            skip = True
            continue
        if word.startswith("--only="):
            continue
        words.append(word)
    return " ".join(["PYTHONPATH=tests", "bench/compare.py"] + [shlex.quote(w) for w in words] +
                    ["--only", condition])


def condition_idle(bench, args, base, tables):
    tmpfs = f"{args.mib} MiB, {fs_type(args.dir)}"
    for name, key in (("ROT13", "rot13"), ("2 pairs", "two"), ("128 pairs", "all128")):
        times = bench.against_dd("idle", f"{name}, {tmpfs}", args.dir, base, tables[key],
                                 args.rounds, goal=0.6)
        bench.add("idle", f"{name}, processor time", times["quorvex"], times["dd"], "dd", 1.2,
                  kind="cpu")


def condition_peers(bench, args, base, tables):
    names = ["quorvex", "tr", "perl"] + (["busybox-tr"] if bench.busybox else [])
    if not bench.busybox:
        bench.notes.append("busybox is not installed: its tr is left out (Debian: busybox)")
    times = bench.rounds(bench.commands(args.dir, base, tables["rot13"], names), args.rounds)
    peers = names[1:]
    fastest = [min((times[p][i] for p in peers), key=lambda t: t[0])
               for i in range(args.rounds)]
    label = f"ROT13 vs " + ", ".join(f"{p} {statistics.median(t[0] for t in times[p]):.3f} s"
                                    for p in peers)
    bench.add("peers", label, times["quorvex"], fastest, "fastest", 1 / 8)


def condition_small(bench, args, base, tables):
    small = os.path.join(args.dir, "small")
    with open(base, "rb") as src, open(small, "wb") as out:
        out.write(src.read(1024))
    folder = os.path.join(args.dir, "small.d")
    os.makedirs(folder, exist_ok=True)
    times = bench.rounds(bench.commands(folder, small, tables["rot13"], ["quorvex", "tr"]),
                         max(args.rounds, 101))
    bench.add("small", "ROT13, 1 KiB", times["quorvex"], times["tr"], "tr", 1.0)


def condition_memory(bench, args, base, tables):
    peak_run = args.peak_run
    if not os.access(peak_run, os.X_OK):
        bench.notes.append(f"memory: no {peak_run}; build the native preset's benchmarks")
        return
    files = bench.files(args.dir, base, ["quorvex", "tr"])
    t = files["tr"] + ".t"
    ours, theirs = [], []
    for _ in range(args.memory_runs):
        ours.append(peak_kib(peak_run, [args.exe, files["quorvex"], tables["rot13"]]))
        theirs.append(peak_kib(peak_run, [bench.tr, "a-zA-Z", "n-za-mN-ZA-M"],
                               stdin=files["tr"], stdout=t))
        os.replace(t, files["tr"])
    bench.rows.append({"condition": "memory", "label": f"peak KiB {sorted(ours)} vs tr "
                       f"{sorted(theirs)}", "peer": "tr", "kind": "memory",
                       "ours": statistics.median(ours), "theirs": statistics.median(theirs),
                       "ratio": statistics.median(ours) / statistics.median(theirs),
                       "goal": 1.0, "aim": False, "strict": True, "kernel": bench.kernel})


def condition_one_cpu(bench, args, base, tables):
    """The widest kernel, and AVX2 forced, in the same alternating rounds."""
    names = ["quorvex", "dd"]
    if os.access(args.avx2_exe, os.X_OK):
        names.insert(1, "quorvex-avx2")
    else:
        bench.notes.append(f"one-cpu: no {args.avx2_exe}, so no row with AVX2 forced; build "
                           f"the native preset's benchmarks")
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(allowed)})
    try:
        times = bench.rounds(bench.commands(args.dir, base, tables["two"], names), args.rounds)
    finally:
        os.sched_setaffinity(0, allowed)
    bench.add("one-cpu", "2 pairs, one processor", times["quorvex"], times["dd"], "dd", 1.05)
    if "quorvex-avx2" in times:
        bench.add("one-cpu", "2 pairs, one processor, AVX2 forced", times["quorvex-avx2"],
                  times["dd"], "dd", 1.15, kernel=bench.avx2_kernel)


def busy(bench, args, base, tables, condition, cpus, label):
    loops = Loops(cpus)
    try:
        bench.against_dd(condition, label, args.dir, base, tables["two"], args.rounds,
                         slowest=1.5, goal=1.0)
    finally:
        loops.end()


def condition_busy_two(bench, args, base, tables):
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 3:
        bench.notes.append("busy-two: needs at least three processors")
        return
    two = allowed[:2]
    busy(bench, args, base, tables, "busy-two", two * 2, "2 pairs, 4 loops on 2 processors")


def condition_busy_all(bench, args, base, tables):
    allowed = sorted(os.sched_getaffinity(0))
    busy(bench, args, base, tables, "busy-all", allowed,
         f"2 pairs, a loop on each of {len(allowed)}")


def mount_image(args, made):
    """A loop-mounted ext4 image of its own (root only): its mount point."""
    folder = tempfile.mkdtemp(prefix="quorvex-bench-ext4-", dir=args.image_dir)
    made.append(("folder", folder))
    image = os.path.join(folder, "ext4.img")
    with open(image, "wb") as out:
        out.truncate((3 * args.mib + 64) << 20)
    point = os.path.join(folder, "mnt")
    os.mkdir(point)
    for argv in (["mkfs.ext4", "-q", "-F", image], ["mount", "-o", "loop", image, point]):
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
        if done.returncode != 0:
            return None, f"{' '.join(argv[:2])} failed: {done.stdout.decode().strip()}"
        if argv[0] == "mount":
            made.append(("mount", point))
    return point, None


def condition_ext4(bench, args, base, tables, made):
    if args.disk_dir:
        folder = tempfile.mkdtemp(prefix="quorvex-bench-", dir=args.disk_dir)
        made.append(("folder", folder))
        where = "--disk-dir"
    elif os.geteuid() == 0 and shutil.which("mkfs.ext4") and shutil.which("mount"):
        folder, problem = mount_image(args, made)
        if folder is None:
            bench.notes.append(f"ext4: {problem}")
            return
        where = f"a loop-mounted image in {args.image_dir}"
    else:
        bench.notes.append("ext4: run as root (for a loop-mounted image) or give --disk-dir")
        return
    kind = fs_type(folder)
    if kind != "ext4":
        bench.notes.append(f"ext4: the folder is on {kind}, not ext4")
    disk_base = os.path.join(folder, "base")
    shutil.copyfile(base, disk_base)
    os.sync()
    on = f"{args.mib} MiB, {kind}, flushed"
    bench.notes.append(f"ext4: {where}")
    bench.against_dd("ext4", f"2 pairs, {on}", folder, disk_base, tables["two"], args.rounds,
                     peer="dd-fsync", before=os.sync, slowest=1.3, goal=0.9)
    bench.against_dd("ext4", f"no-change table, {on}", folder, disk_base, tables["same"],
                     args.rounds, peer="dd-fsync", before=os.sync, goal=0.2)


def condition_wine(bench, args, base, tables, made):
    for path, what in ((args.win_exe, "the win32 preset"), (args.win_floor, "the win32 preset")):
        if not os.access(path, os.R_OK):
            bench.notes.append(f"wine: no {path}; build {what}")
            return
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        bench.notes.append("wine: not installed (Debian: wine, wine32:i386)")
        return
    folder = tempfile.mkdtemp(prefix="quorvex-bench-wine-", dir=args.wine_dir)
    made.append(("folder", folder))
    wine = runners_wine.PrivatePrefix(folder)
    made.append(("wine", wine))
    files = bench.files(args.dir, base, ["quorvex.exe", "win_floor.exe", "quorvex"])
    table = runners_wine.windows_path(tables["two"])

    def windows(argv):
        def go():
            start = time.perf_counter()
            wine.run(argv)
            return time.perf_counter() - start, 0.0, 0
        return go

    commands = {
        "quorvex.exe": windows([args.win_exe, runners_wine.windows_path(files["quorvex.exe"]),
                                table]),
        "win_floor.exe": windows([args.win_floor,
                                  runners_wine.windows_path(files["win_floor.exe"])]),
        "quorvex": lambda: run([args.exe, files["quorvex"], tables["two"]]),
    }
    times = bench.rounds(commands, args.rounds)
    label = f"2 pairs, {args.mib} MiB, Wine"
    bench.add("wine", label, times["quorvex.exe"], times["win_floor.exe"], "win_floor.exe", 1.1)
    bench.add("wine", label + " vs native", times["quorvex.exe"], times["quorvex"],
              "native quorvex", 2.0, aim=True)


def report(bench):
    print()
    print(f"{'condition':9} {'case':52} {'peer':15} {'kernel':12} {'quorvex':>9} {'peer':>9} "
          f"{'ratio':>6}  goal")
    for row in bench.rows:
        unit = "KiB" if row["kind"] == "memory" else "s"
        met = row["ratio"] < row["goal"] if row.get("strict") else row["ratio"] <= row["goal"]
        if row["condition"] == "peers":
            goal = f"<= {row['goal']:.3f} ({1 / row['goal']:g}x as fast; now {1 / row['ratio']:.1f}x)"
        else:
            goal = f"{'<' if row.get('strict') else '<='} {row['goal']:g}"
        what = {"cpu": " (cpu)", "slowest": " (max)"}.get(row["kind"], "")
        verdict = ("aim met" if met else "aim NOT met") if row["aim"] else \
            ("met" if met else "NOT met")
        ours = f"{row['ours']:.0f}" if unit == "KiB" else f"{row['ours']:.4f}"
        theirs = f"{row['theirs']:.0f}" if unit == "KiB" else f"{row['theirs']:.4f}"
        print(f"{row['condition']:9} {row['label'][:52]:52} {row['peer'][:15]:15} "
              f"{row['kernel'][:12]:12} {ours:>9} {theirs:>9} {row['ratio']:6.2f}  "
              f"{goal}{what}: {verdict}")
        if len(row["label"]) > 52:
            print(f"{'':10}{row['label']}")
    idle = [r for r in bench.rows if r["condition"] == "idle" and r["kind"] == "wall"]
    if idle:
        worst = max(idle, key=lambda r: r["ratio"])
        print(f"idle, worst of the three tables: {worst['label']} at {worst['ratio']:.2f} "
              f"(goal <= 0.6): {'met' if worst['ratio'] <= 0.6 else 'NOT met'}")
    for note in bench.notes:
        print("note: " + note)
    print("rerun a condition:")
    for condition in dict.fromkeys(r["condition"] for r in bench.rows):
        print(f"    {condition:9} {rerun_command(condition)}")
    print("peers:")
    for name, command in PEER_COMMANDS.items():
        if name != "busybox-tr" or bench.busybox:
            print(f"    {name:11} {command}")
    print("DOS: bench/freedos_bench.py (FreeDOS under QEMU, against FLOOR.COM and COPY)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    build = os.path.join(ROOT, "build")
    parser.add_argument("--exe", default=os.path.join(build, "native", "quorvex"))
    parser.add_argument("--peak-run", default=os.path.join(build, "native", "bench", "peak_run"))
    parser.add_argument("--win-exe", default=os.path.join(build, "win32", "quorvex.exe"))
    parser.add_argument("--win-floor", default=os.path.join(build, "win32", "bench",
                                                            "win_floor.exe"))
    parser.add_argument("--avx2-exe", default=os.path.join(build, "native", "bench",
                                                           "quorvex_avx2"),
                        help="the tool built to choose AVX2 at most, for one-cpu's forced row")
    parser.add_argument("--kernel-run", default=os.path.join(build, "native", "bench",
                                                             "kernel_run"),
                        help="names the kernel the tool's build chooses here")
    parser.add_argument("--kernel-run-avx2", default=os.path.join(build, "native", "bench",
                                                                  "kernel_run_avx2"),
                        help="names the kernel the --avx2-exe build chooses here")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--memory-runs", type=int, default=5,
                        help="runs of each program for the peak-memory medians")
    parser.add_argument("--dir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None,
                        help="a folder on tmpfs (default: /dev/shm, else the temporary one)")
    parser.add_argument("--disk-dir", default=None,
                        help="a folder on an ext4 mount (default: a loop-mounted image)")
    parser.add_argument("--image-dir", default="/var/tmp",
                        help="where the ext4 image is made (a real disk)")
    parser.add_argument("--wine-dir", default=None, help="where the Wine prefix is made")
    parser.add_argument("--only", default=",".join(CONDITIONS),
                        help="conditions to run, of: " + ",".join(CONDITIONS))
    args = parser.parse_args()
    for name in ("exe", "peak_run", "win_exe", "win_floor", "avx2_exe", "kernel_run",
                 "kernel_run_avx2"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    only = args.only.split(",")
    unknown = [c for c in only if c not in CONDITIONS]
    if unknown:
        sys.exit(f"compare.py: no condition {', '.join(unknown)}; they are {', '.join(CONDITIONS)}")
    if not os.access(args.exe, os.X_OK):
        sys.exit(f"compare.py: no executable at {args.exe}; build the native preset first")

    # The bench's own folders, mounts and Wine server: only these are
    # removed, unmounted and stopped, the last made first.
    made = [("folder", tempfile.mkdtemp(prefix="quorvex-bench-", dir=args.dir))]
    args.dir = made[0][1]
    try:
        compare(args, only, made)
    finally:
        for kind, what in reversed(made):
            if kind == "wine":
                what.stop()
            elif kind == "mount":
                subprocess.run(["umount", what], timeout=300)
            else:
                shutil.rmtree(what, ignore_errors=True)


def compare(args, only, made):
    base = os.path.join(args.dir, "base")
    make_text(base, args.mib)
    tables = make_tables(args.dir)
    bench = Bench(args)
    for exe in [args.exe] + ([args.avx2_exe] if os.access(args.avx2_exe, os.X_OK) else []):
        check_same_result(exe, base, args.dir, tables["rot13"], bench.tr)
    print(f"machine: {cpu_name()}, {os.cpu_count()} processors "
          f"({len(os.sched_getaffinity(0))} usable), Linux {platform.release()}")
    print(f"file: {args.mib} MiB of text; {args.rounds} alternating rounds after one warm-up, "
          f"each command rewriting its own file in place; medians of per-round ratios")
    steps = {
        "idle": lambda: condition_idle(bench, args, base, tables),
        "peers": lambda: condition_peers(bench, args, base, tables),
        "memory": lambda: condition_memory(bench, args, base, tables),
        "small": lambda: condition_small(bench, args, base, tables),
        "one-cpu": lambda: condition_one_cpu(bench, args, base, tables),
        "busy-two": lambda: condition_busy_two(bench, args, base, tables),
        "busy-all": lambda: condition_busy_all(bench, args, base, tables),
        "ext4": lambda: condition_ext4(bench, args, base, tables, made),
        "wine": lambda: condition_wine(bench, args, base, tables, made),
    }
    for condition in CONDITIONS:
        if condition in only:
            print(f"... {condition}", flush=True)
            steps[condition]()
    report(bench)


if __name__ == "__main__":
    main()
