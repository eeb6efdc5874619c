#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Under Wine: mapped windows of the file against the Windows build's stream.

Builds bench/wine_mapping_proto.cpp (with the tool's exchange kernel) with
the MinGW compiler of the win32 preset into a temporary folder, makes a
private 32-bit Wine prefix there and keeps its Wine server running
(wineserver -p) for the whole run, and writes a text file (256 MiB by
default) in tmpfs and three tables: ROT13, two pairs (a<->b, 0x00<->0xff)
and 256 random pairs.  Then, per table, it times whole processes in
alternating rounds (the order rotated round by round, the file restored
untimed before every run, one warm-up round):
    quorvex.exe F T                    the build: 64 KiB ReadFile/WriteFile
    proto rw F T                       the same calls, from the prototype
    proto map KIB F T                  one window of KIB KiB mapped at a time
                                       (CreateFileMapping, MapViewOfFile), each
                                       16-byte block holding a changed byte
                                       stored, FlushViewOfFile per window, then
                                       FlushFileBuffers
    proto mapbytes KIB F T             the same, storing exactly the changed
                                       bytes (SSE2 byte-masked stores)
    proto none                         Wine's start-up and exit alone
    quorvex.exe ONE T                  the build on a 1-byte file: its own
                                       start-up beyond that of `none`
    dd if=F of=F bs=64K conv=notrunc   native, the floor of a read/write pass
"net" is a run's wall time less the same program's start-up in the same
round (`none` for the prototype, the 1-byte run for quorvex.exe), so Wine's
start of a process and quorvex.exe's own start (it loads bcrypt.dll, for one)
count for neither; the prototype also reports its own time from opening the
file to closing it (QueryPerformanceCounter, "inner").  The ratios are medians of per-round ratios.  Before timing, every
mode's bytes are checked against quorvex.exe's on a file of an odd size, and
again on the big file in the warm-up round.  The prefix and the files (in a
folder of the bench's own inside --dir) are removed at the end.

    bench/wine_mapping.py [--exe build/win32/quorvex.exe] [--rounds 7] [--mib 256]
                          [--windows 1024,4096,16384] [--bytes-window 4096]
                          [--dir /dev/shm]

Needs the win32 preset built (cmake --preset win32 && cmake --build --preset
win32), and Debian's wine, wine32:i386 and g++-mingw-w64-i686.
"""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import string
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import compare  # noqa: E402  (the text file of the native comparison)

MINGW = ["i686-w64-mingw32-g++-win32", "i686-w64-mingw32-g++"]  # as cmake/mingw-i686.toolchain.cmake


def die(text):
    sys.exit("wine_mapping.py: " + text)


def need(name, package):
    path = shutil.which(name)
    if path is None:
        die(f"'{name}' is needed (Debian: {package})")
    return path


def build_proto(folder):
    compiler = next((c for c in MINGW if shutil.which(c)), None)
    if compiler is None:
        die("i686-w64-mingw32-g++ is needed (Debian: g++-mingw-w64-i686)")
    exe = os.path.join(folder, "wine_mapping_proto.exe")
    # The core's optimisation and code flags in the win32 preset (Release).
    command = [compiler, "-O3", "-DNDEBUG", "-std=c++17", "-fno-exceptions", "-fno-rtti",
               "-Wall", "-Wextra", "-Werror", "-I" + os.path.join(ROOT, "src"),
               os.path.join(HERE, "wine_mapping_proto.cpp"),
               os.path.join(ROOT, "src", "swap_kernels.cpp"), "-static", "-s", "-o", exe]
    subprocess.run(command, check=True)
    return exe, compiler


def make_tables(folder):
    lower, upper = string.ascii_lowercase, string.ascii_uppercase
    rot13 = "".join(lower[i] + lower[i + 13] for i in range(13))
    rot13 += "".join(upper[i] + upper[i + 13] for i in range(13))
    tables = [("ROT13", rot13.encode()), ("2 pairs", b"ab\x00\xff"),
              ("256 random pairs", random.Random(256).randbytes(512))]
    paths = []
    for number, (label, data) in enumerate(tables):
        path = os.path.join(folder, f"t{number}.cxm")
        with open(path, "wb") as out:
            out.write(data)
        paths.append((label, path))
    return paths


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                return h.hexdigest()
            h.update(block)


class Wine:
    """A private prefix with its server kept running: a program's run costs
    only the start of its own process."""

    def __init__(self, folder):
        self.wine = need("wine", "wine, wine32:i386")
        self.wineserver = need("wineserver", "wine")
        self.log = os.path.join(folder, "wine.log")
        self.out = os.path.join(folder, "out.txt")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(folder, "prefix"),
                        HOME=os.path.join(folder, "home"), TMPDIR=os.path.join(folder, "tmp"),
                        WINEARCH="win32", WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=d")
        for name in ("prefix", "home", "tmp"):
            os.makedirs(os.path.join(folder, name))
        # The server and Wine's background processes inherit the output of
        # whatever starts them: a file, never a pipe of ours.
        with open(self.log, "ab") as log:
            subprocess.run([self.wineserver, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, check=True, timeout=60)
            done = subprocess.run([self.wine, "wineboot", "--init"], env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=280)
        if done.returncode != 0:
            die(f"Wine could not make the prefix (status {done.returncode}); see {self.log}")

    def run(self, argv):
        """One timed process: (wall seconds, stdout text)."""
        with open(self.out, "wb") as out, open(self.log, "ab") as log:
            start = time.perf_counter()
            done = subprocess.run([self.wine] + argv, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=log)
            wall = time.perf_counter() - start
        with open(self.out, "rb") as out:
            text = out.read().decode("utf-8", "replace")
        if done.returncode != 0:
            die(f"wine {' '.join(argv)} ended with status {done.returncode}: {text.strip()}")
        return wall, text

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([self.wineserver, "-w"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def inner_seconds(text):
    for line in text.splitlines():
        if line.startswith("inner_us "):
            return int(line.split()[1]) / 1e6
    die(f"the prototype reported no inner time: {text.strip()!r}")


REFERENCES = ("proto none", "quorvex.exe 1 B", "dd")  # rewrite no file of the round


def commands(args, wine, proto, dd, f, table):
    """name -> callable giving (wall, inner or None)."""
    wf, wt = windows_path(f), windows_path(table)
    one = os.path.join(os.path.dirname(f), "one")
    with open(one, "wb") as out:
        out.write(b"a")

    def windows(argv, inner):
        def go():
            wall, text = wine.run(argv)
            return wall, inner_seconds(text) if inner else None
        return go

    def native():
        start = time.perf_counter()
        subprocess.run([dd, f"if={f}", f"of={f}", "bs=64K", "conv=notrunc"], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return time.perf_counter() - start, None

    found = {"quorvex.exe": windows([args.exe, wf, wt], False),
             "proto rw": windows([proto, "rw", wf, wt], True)}
    for kib in args.windows:
        found[f"proto map {window_label(kib)}"] = windows([proto, "map", str(kib), wf, wt], True)
    kib = args.bytes_window
    found[f"proto mapbytes {window_label(kib)}"] = windows(
        [proto, "mapbytes", str(kib), wf, wt], True)
    found["proto none"] = windows([proto, "none"], True)
    found["quorvex.exe 1 B"] = windows([args.exe, windows_path(one), wt], False)
    found["dd"] = native
    return found


def window_label(kib):
    return f"{kib // 1024} MiB" if kib % 1024 == 0 else f"{kib} KiB"


def check_bytes(args, wine, proto, dd, folder, base, tables):
    """Every mode gives quorvex.exe's bytes on a file whose size is no
    multiple of a chunk or a window."""
    odd = os.path.join(folder, "odd_in")
    f = os.path.join(folder, "odd")
    with open(base, "rb") as src, open(odd, "wb") as out:
        out.write(src.read(5 * 1024 * 1024 + 12345))
    for label, table in tables:
        runs = commands(args, wine, proto, dd, f, table)
        expected = None
        for name, go in runs.items():
            if name in REFERENCES:
                continue
            shutil.copyfile(odd, f)
            go()
            got = digest(f)
            expected = expected or got
            if got != expected:
                die(f"{name} and quorvex.exe disagree on {label} (odd-sized file)")
    for p in (odd, f):
        os.remove(p)


def time_table(args, wine, proto, dd, folder, base, label, table):
    f = os.path.join(folder, "f")
    runs = commands(args, wine, proto, dd, f, table)
    names = list(runs)
    walls = {n: [] for n in names}
    inners = {n: [] for n in names}
    for round_ in range(args.rounds + 1):
        shift = round_ % len(names)
        expected = None
        for name in names[shift:] + names[:shift]:
            shutil.copyfile(base, f)
            wall, inner = runs[name]()
            if round_ == 0:  # warm-up: the bytes are checked instead
                if name not in REFERENCES:
                    got = digest(f)
                    expected = expected or got
                    if got != expected:
                        die(f"{name} and the other modes disagree on {label}")
                continue
            walls[name].append(wall)
            inners[name].append(inner)
    return walls, inners


def median_ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


def report(label, walls, inners, mib):
    none, start = walls["proto none"], walls["quorvex.exe 1 B"]
    net = {n: [w - z for w, z in zip(ws, none)] for n, ws in walls.items()
           if n.startswith("proto ") and n != "proto none"}
    net["quorvex.exe"] = [w - z for w, z in zip(walls["quorvex.exe"], start)]
    net["dd"] = walls["dd"]
    q, dd, rw_inner = net["quorvex.exe"], walls["dd"], inners["proto rw"]
    print(f"\n{label}, {mib} MiB: medians of {len(none)} rounds; net = wall less the same "
          "program's start-up in the round")
    print(f"    {'':22} {'wall s':>8} {'net s':>8} {'inner s':>8} {'net/quorvex':>12} "
          f"{'net/dd':>8} {'inner/rw':>9}  net/quorvex per round")
    rows = {}
    for name, ws in walls.items():
        wall = statistics.median(ws)
        if name in ("proto none", "quorvex.exe 1 B"):
            print(f"    {name:22} {wall:8.3f}   (start-up)")
            continue
        ratio_q = median_ratio(net[name], q)
        ratio_dd = median_ratio(net[name], dd)
        inner = inners[name][0] is not None
        shown_inner = f"{statistics.median(inners[name]):8.3f}" if inner else f"{'':8}"
        ratio_rw = f"{median_ratio(inners[name], rw_inner):9.2f}" if inner else f"{'':9}"
        per_round = " ".join(f"{x / y:.2f}" for x, y in zip(net[name], q))
        print(f"    {name:22} {wall:8.3f} {statistics.median(net[name]):8.3f} {shown_inner} "
              f"{ratio_q:12.2f} {ratio_dd:8.2f} {ratio_rw}  {per_round}")
        if inner:
            rows[name] = (ratio_q, median_ratio(inners[name], rw_inner))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", default=os.path.join(ROOT, "build", "win32", "quorvex.exe"))
    parser.add_argument("--rounds", type=int, default=7, help="timed rounds (at least 5)")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--windows", default="1024,4096,16384",
                        help="window sizes in KiB, multiples of 64, comma-separated")
    parser.add_argument("--bytes-window", type=int, default=4096,
                        help="the window in KiB of the exact-byte store (mapbytes)")
    parser.add_argument("--dir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None,
                        help="a folder on tmpfs, where the file is rewritten in a folder of "
                             "the bench's own (default: /dev/shm, else the temporary one)")
    args = parser.parse_args()
    if args.rounds < 5:
        parser.error("--rounds must be at least 5")
    args.windows = [int(k) for k in args.windows.split(",")]
    if any(k <= 0 or k % 64 for k in args.windows + [args.bytes_window]):
        parser.error("--windows: sizes in KiB, multiples of 64")
    args.exe = os.path.abspath(args.exe)
    if not os.path.isfile(args.exe):
        die(f"no {args.exe}; build the win32 preset first")
    dd = need("dd", "coreutils")

    run_folder = tempfile.mkdtemp(prefix="quorvex-wine-mapping-")
    args.dir = tempfile.mkdtemp(prefix="quorvex-wine-bench-", dir=args.dir)
    wine = None
    try:
        proto, compiler = build_proto(run_folder)
        wine = Wine(run_folder)
        wine.run([proto, "none"])
        base = os.path.join(args.dir, "base")
        compare.make_text(base, args.mib)
        tables = make_tables(args.dir)
        check_bytes(args, wine, proto, dd, args.dir, base, tables)
        version = subprocess.run([wine.wine, "--version"], env=wine.env, capture_output=True,
                                 text=True).stdout.strip()
        print(f"machine: {compare.cpu_name()}, {os.cpu_count()} cores; {version}; "
              f"prototype built with {compiler}")
        print(f"file: {args.mib} MiB of text in {args.dir} ({compare.fs_type(args.dir)}); "
              f"{args.rounds} alternating rounds after one warm-up; bytes of every mode "
              f"checked against quorvex.exe")
        verdict = {}
        for label, table in tables:
            walls, inners = time_table(args, wine, proto, dd, args.dir, base, label, table)
            for name, ratio in report(label, walls, inners, args.mib).items():
                verdict.setdefault(name, []).append(ratio)
        print("\nmapped windows, per table (" + ", ".join(label for label, _ in tables) +
              "): net/quorvex and inner/rw; 'clearly faster' means a net/quorvex below 0.90 "
              "in every table")
        for name, ratios in verdict.items():
            if not name.startswith("proto map"):
                continue
            faster = all(r < 0.90 for r, _ in ratios)
            print(f"    {name:22} net/quorvex {' '.join(f'{r:.2f}' for r, _ in ratios)}; "
                  f"inner/rw {' '.join(f'{r:.2f}' for _, r in ratios)}: "
                  f"{'clearly faster' if faster else 'not clearly faster'}")
        print("dd: dd if=F of=F bs=64K conv=notrunc (native, no Wine)")
    finally:
        if wine is not None:
            wine.stop()
        shutil.rmtree(run_folder, ignore_errors=True)
        shutil.rmtree(args.dir, ignore_errors=True)


if __name__ == "__main__":
    main()
