#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times quorvex builds against dd inside a control group with a CPU quota.

Makes a group of its own (cgroup v2 where the cpu controller can be given
to it, else v1's cpu hierarchy), sets its quota to each --quotas value (in
processors; 0 for none), moves itself into it, and runs each --exe and
`dd if=f of=f bs=64K conv=notrunc` over the same file in alternating
rounds, back to back, so that a run that spends more than its share is
held back by the scheduler as it would be in a container.  Prints the
median wall time and processor time (user + system) of each, and the ratio
of the wall time to dd's.  The tables exchange pairs, so the file needs no
restoring.  Needs root; the group is removed at the end.

    sudo env PYTHONPATH=tests bench/cpu_quota.py --exe build/native/quorvex [--exe OTHER] \\
        [--quotas 1,2,0] [--mib 1024] [--rounds 9] [--dir /dev/shm]
"""
import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile

from qvtest.timing import run

V2 = "/sys/fs/cgroup"
V1 = "/sys/fs/cgroup/cpu"
PERIOD = 100000


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make_group():
    """(folder, version) of a new group that takes a CPU quota."""
    name = "quorvex-quota-%d" % os.getpid()
    controllers = os.path.join(V2, "cgroup.controllers")
    if os.path.exists(controllers):
        with open(controllers) as f:
            offered = f.read().split()
        if "cpu" in offered:
            try:
                write(os.path.join(V2, "cgroup.subtree_control"), "+cpu")
                folder = os.path.join(V2, name)
                os.mkdir(folder)
                return folder, 2
            except OSError:
                pass
    if os.path.exists(os.path.join(V1, "cpu.cfs_quota_us")):
        folder = os.path.join(V1, name)
        os.mkdir(folder)
        return folder, 1
    sys.exit("cpu_quota.py: no cgroup v2 cpu controller or v1 cpu hierarchy to use (needs root)")


def set_quota(folder, version, processors):
    if version == 2:
        write(os.path.join(folder, "cpu.max"),
              "max %d" % PERIOD if processors == 0 else "%d %d" % (processors * PERIOD, PERIOD))
    else:
        write(os.path.join(folder, "cpu.cfs_period_us"), str(PERIOD))
        write(os.path.join(folder, "cpu.cfs_quota_us"),
              "-1" if processors == 0 else str(processors * PERIOD))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", action="append", required=True)
    parser.add_argument("--quotas", default="1,2,0", help="processors; 0 for no quota")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--dir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    options = parser.parse_args()
    exes = [os.path.abspath(e) for e in options.exe]
    work = tempfile.mkdtemp(prefix="quorvex-quota-", dir=options.dir)
    folder, version = make_group()
    parent = os.path.dirname(folder)
    try:
        data = os.path.join(work, "f")
        table = os.path.join(work, "t.cxm")
        with open(table, "wb") as f:
            f.write(b"ab\x00\xff")
        chunk = random.Random(1).randbytes(1 << 20)
        with open(data, "wb") as f:
            for _ in range(options.mib):
                f.write(chunk)
        commands = {os.path.relpath(e): [e, data, table] for e in exes}
        commands["dd"] = [shutil.which("dd") or "/bin/dd", "if=" + data, "of=" + data, "bs=64K", "conv=notrunc",
                          "status=none"]
        write(os.path.join(folder, "cgroup.procs"), str(os.getpid()))
        print("cgroup v%d; %d MiB of random bytes in %s, 2 pairs; %d alternating rounds after "
              "one warm-up, back to back; medians" % (version, options.mib, work, options.rounds))
        for processors in [int(q) for q in options.quotas.split(",")]:
            set_quota(folder, version, processors)
            walls = {name: [] for name in commands}
            cpus = {name: [] for name in commands}
            names = list(commands)
            for number in range(options.rounds + 1):
                turn = number % len(names)
                for name in names[turn:] + names[:turn]:
                    wall, cpu, _ = run(commands[name])
                    if number > 0:
                        walls[name].append(wall)
                        cpus[name].append(cpu)
            floor = statistics.median(walls["dd"])
            quota = "no quota" if processors == 0 else "quota of %d processor(s)" % processors
            for name in names:
                wall = statistics.median(walls[name])
                print("  %-18s %-28s wall %.3f s  cpu %.3f s  wall/dd %.2f" % (
                    quota, name[-28:], wall, statistics.median(cpus[name]), wall / floor))
            sys.stdout.flush()
    finally:
        write(os.path.join(parent, "cgroup.procs"), str(os.getpid()))
        os.rmdir(folder)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
