# SPDX-License-Identifier: MIT
"""The native build, started directly; the emulator and valgrind runners
start theirs the same way, through these functions."""
import subprocess

# The reason line's text for each kind of failure a case names, on POSIX.  A
# read-only file is refused by the tool itself (as root) or by the system
# (as an ordinary user outside a user namespace).
POSIX_REASONS = {
    "missing": ["No such file or directory"],
    "directory": ["Is a directory"],
    "read-only": ["read-only", "Permission denied"],
}


def stdin_of(stdins, number):
    """subprocess.run's arguments for a case's standard input."""
    data = stdins[number] if stdins else None
    return {"stdin": subprocess.DEVNULL} if data is None else {"input": data}


def run_native(exe_paths, items, timeout, prefixes=None, stdins=None):
    results = []
    for number, (exe, (folder, args, runs)) in enumerate(zip(exe_paths, items)):
        out, status, err = b"", None, b""
        prefix = prefixes[number] if prefixes else []
        for _ in range(runs):
            done = subprocess.run(prefix + [exe] + args, cwd=folder, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout,
                                  **stdin_of(stdins, number))
            out, status, err = done.stdout, done.returncode, done.stderr
        results.append((out, status, err))
    return results


RUNNERS = {
    "native": {
        "run": run_native,
        "eol": b"\n",
        "links": True,
        "prefixes": True,
        "stdin": True,
        "file_links": True,
        "reasons": POSIX_REASONS,
    },
}
