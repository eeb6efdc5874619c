#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The pass's worker threads cannot all be started: pthread_create made to
fail through the POSIX layer's table of system calls, in the tool's test
copy (posix_faults.cpp), before the first thread, or after one or two have started.  The threads
that did start must leave without touching the file, and the run goes on
with one worker: status 0, "Done" with the full count, every byte
exchanged.  A run where every thread starts is the control.

The workers are no more than the processors the run may use: bound to
one, a run asks for no thread; bound to two, for one.  Nor more than a CPU
quota of its control groups grants: the test copy shows the run cgroup files
of the test's making (v2's cpu.max, v1's cfs quota and period, a limit set
on a group above the run's own, files that set none).
"""
import os
import shutil
import sys
import tempfile

from qvtest.reliability import BANNER, done, options, report, run, skip, translation

TABLE = b"ab\x00\xff"
SIZE = 9 * (64 << 10) + 321  # more chunks than workers
WORKERS = 3  # the most the pass runs, the calling thread among them
NO_LIMIT = 1 << 20

# Cgroup files the run is shown, by name: (files, the processors they grant).
QUOTAS = {
    "no cgroup files": ({}, NO_LIMIT),
    "v2 quota of one processor": ({
        "proc/self/cgroup": "0::/box\n",
        "sys/fs/cgroup/box/cpu.max": "100000 100000\n"}, 1),
    "v2 quota of two on the group above": ({
        "proc/self/cgroup": "0::/top/box\n",
        "sys/fs/cgroup/top/box/cpu.max": "max 100000\n",
        "sys/fs/cgroup/top/cpu.max": "250000 100000\n"}, 2),
    "v2 without a quota": ({
        "proc/self/cgroup": "0::/box\n",
        "sys/fs/cgroup/box/cpu.max": "max 100000\n"}, NO_LIMIT),
    "v1 quota of one and a half": ({
        "proc/self/cgroup": "5:memory:/box\n4:cpuacct,cpu:/box\n0::/\n",
        "sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us": "150000\n",
        "sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us": "100000\n"}, 1),
    "v1 without a quota, cpuset only": ({
        "proc/self/cgroup": "3:cpuset:/box\n1:cpu:/\n",
        "sys/fs/cgroup/cpuset/box/cpu.cfs_quota_us": "100000\n",
        "sys/fs/cgroup/cpuset/box/cpu.cfs_period_us": "100000\n",
        "sys/fs/cgroup/cpu/cpu.cfs_quota_us": "-1\n",
        "sys/fs/cgroup/cpu/cpu.cfs_period_us": "100000\n"}, NO_LIMIT),
    "a cpu.max that is not a quota": ({
        "proc/self/cgroup": "0::/box\n",
        "sys/fs/cgroup/box/cpu.max": "0 100000\n"}, NO_LIMIT),
}


def fixture(work, name):
    """A folder holding the cgroup files of QUOTAS[name]."""
    root = os.path.join(work, "root-%d" % list(QUOTAS).index(name))
    os.makedirs(root, exist_ok=True)
    for relative, text in QUOTAS[name][0].items():
        os.makedirs(os.path.dirname(os.path.join(root, relative)), exist_ok=True)
        with open(os.path.join(root, relative), "w") as f:
            f.write(text)
    return root


def main():
    opts = options()
    work = tempfile.mkdtemp(prefix="quorvex-threads-")
    try:
        original = bytes((i * 7 + i // 300) % 256 for i in range(SIZE))
        to, hit = translation(TABLE)
        want = original.translate(to)
        count = sum(b in hit for b in original)
        path, table, mark, asked = (os.path.join(work, n)
                                    for n in ("in.dat", "t.cxm", "refused", "asked"))
        with open(table, "wb") as f:
            f.write(TABLE)
        problems = []
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            skip("one processor: the pass starts no thread here")
        # (refused after this many threads, processors bound to, cgroup files)
        none = "no cgroup files"
        cases = [(None, None, none), (0, None, none), (1, None, none), (2, None, none)]
        cases += [(0, allowed[:1], none), (1, allowed[:2], none)]
        cases += [(None, None, quota) for quota in QUOTAS if quota != none]
        for after, processors, quota in cases:
            name = "every thread starts" if after is None else "threads fail after %d" % after
            if processors is not None:
                name = "bound to %d processor(s)" % len(processors)
            if quota != none:
                name = quota
            with open(path, "wb") as f:
                f.write(original)
            for leftover in (mark, asked):
                if os.path.exists(leftover):
                    os.remove(leftover)
            env = dict(os.environ, THREAD_FAILS_MARK=mark, THREAD_FAILS_COUNT=asked,
                       THREAD_FAILS_ROOT=fixture(work, quota))
            if after is not None:
                env["THREAD_FAILS_AFTER"] = str(after)
            bind = None if processors is None else (lambda: os.sched_setaffinity(0, processors))
            status, out = run(opts.exe, [path, table], env=env, preexec_fn=bind)
            if status != 0 or out != BANNER + done(count):
                problems.append("%s: status %r, printed %r" % (name, status, out))
            with open(path, "rb") as f:
                if f.read() != want:
                    problems.append("%s: the file is not exchanged exactly" % name)
            # The run asks for one thread fewer than its workers, and a
            # refusal comes where it asks for more than `after`.
            threads = min(WORKERS, len(processors or allowed), QUOTAS[quota][1]) - 1
            refused = after is not None and after < threads
            if os.path.exists(mark) != refused:
                problems.append("%s: a thread was %srefused" % (name, "not " if refused else ""))
            tried = os.path.getsize(asked) if os.path.exists(asked) else 0
            if tried != (after + 1 if refused else threads):
                problems.append("%s: asked for %d thread(s), not %d" % (name, tried, threads))
        return report(problems)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
