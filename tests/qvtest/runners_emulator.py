# SPDX-License-Identifier: MIT
"""A cross build (linux-aarch64) under its emulator, qemu-user.

The emulator's command line comes from $QUORVEX_EMULATOR, split as a shell
would split it.  Everything else is as natively, the reason lines' texts
included: qemu-user reports the emulated program's own path through
/proc/self/exe, so the default table lies beside the copy as usual."""
import os
import shlex

from qvtest.runners_native import POSIX_REASONS, run_native


def run_emulated(exe_paths, items, timeout, stdins=None):
    emulator = shlex.split(os.environ.get("QUORVEX_EMULATOR", ""))
    if not emulator:
        raise SystemExit("QUORVEX_EMULATOR is not set: no emulator to run the cross build")
    return run_native(exe_paths, items, timeout, [emulator] * len(items), stdins)


RUNNERS = {
    "emulator": {
        "run": run_emulated,
        "eol": b"\n",
        "stdin": True,
        "file_links": True,
        "reasons": POSIX_REASONS,
    },
}
