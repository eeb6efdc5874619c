# SPDX-License-Identifier: MIT
"""The native build under valgrind memcheck.

Every case of the table runs as it does natively, inside valgrind; a memory
error or a leak makes the run end with status 99 instead of its own, and
the report is shown with what it printed."""
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

from qvtest.runners_native import POSIX_REASONS, stdin_of

VALGRIND_LOG = "valgrind.log"


def run_valgrind(exe_paths, items, timeout, prefixes=None, stdins=None):
    def one(number, exe, folder, args, runs, prefix):
        log = os.path.join(folder, VALGRIND_LOG)
        out, status, err = b"", None, b""
        for _ in range(runs):
            done = subprocess.run(
                prefix + ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
                 "--log-file=" + log, exe] + args,
                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                **stdin_of(stdins, number))
            out, status, err = done.stdout, done.returncode, done.stderr
            if status == 99:
                with open(log, "rb") as f:
                    out += b"<valgrind> " + f.read()
                break
        return out, status, err

    with ThreadPoolExecutor(max_workers=4) as pool:
        prefixes = prefixes or [[]] * len(items)
        jobs = [pool.submit(one, number, exe, *item, prefix)
                for number, (exe, item, prefix) in enumerate(zip(exe_paths, items, prefixes))]
        return [job.result() for job in jobs]


RUNNERS = {
    "valgrind": {
        "run": run_valgrind,
        "eol": b"\n",
        "own_files": [VALGRIND_LOG],
        "links": True,
        "prefixes": True,
        "stdin": True,
        "file_links": True,
        "reasons": POSIX_REASONS,
    },
}
