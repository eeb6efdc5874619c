# SPDX-License-Identifier: MIT
"""One whole process, timed, for the benchmark scripts (bench/)."""
import os
import sys
import time

# The benchmarks' commands run in the C locale.
ENV = dict(os.environ, LC_ALL="C")


def run(argv, stdin=None, stdout=None, then=None, env=None):
    """One whole process: (wall seconds, user+sys seconds, peak KiB).  The
    peak includes this interpreter's (see peak_kib)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin or os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env or ENV, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    if then:
        then()
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {' '.join(argv)} failed with {status}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss
