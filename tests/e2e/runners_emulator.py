# SPDX-License-Identifier: MIT
"""A cross build (linux-aarch64) under its emulator, qemu-user.

The emulator's command line comes from $QUORVEX_EMULATOR, split as a shell
would split it.  Everything else is
as natively: qemu-user reports the emulated program's own path through
/proc/self/exe, so the default table lies beside the copy as usual."""
import os
import shlex
import subprocess


def run_emulated(exe_paths, items, timeout):
    emulator = shlex.split(os.environ.get("QUORVEX_EMULATOR", ""))
    if not emulator:
        raise SystemExit("QUORVEX_EMULATOR is not set: no emulator to run the cross build")
    results = []
    for exe, (folder, args, runs) in zip(exe_paths, items):
        out, status = b"", None
        for _ in range(runs):
            done = subprocess.run(emulator + [exe] + args, cwd=folder, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  timeout=timeout)
            if done.stderr:
                out = b"<stderr> " + done.stderr
                break
            out, status = done.stdout, done.returncode
        results.append((out, status))
    return results


RUNNERS = {
    "emulator": {
        "run": run_emulated,
        "eol": b"\n",
    },
}
