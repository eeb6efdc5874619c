# SPDX-License-Identifier: MIT
"""The DOS build (QUORVEX.EXE) under DOSBox, and on FreeDOS: the whole case
table in one start.

The driver's work folder, which holds the case folders c001, c002, ..., is
mounted as C:, so a case runs in C:\\C001 and its copy of the program is
C:\\C001\\QUORVEX.EXE.  DOSBox shows host names in upper case and finds them
whatever their case, so "in.dat" on the host is IN.DAT in DOS.
"""
import os

from qvtest import dosbox_batch, freedos_runner, naming


def dos_folder(folder):
    """C:\\C001 for a case folder, C:\\C001\\TOOLS.D for a folder inside it."""
    parts = []
    while not (len(os.path.basename(folder)) == 4 and os.path.basename(folder)[0] == "c"
               and os.path.basename(folder)[1:].isdigit()):
        parts.insert(0, os.path.basename(folder))
        folder = os.path.dirname(folder)
    return "\\".join(["C:", os.path.basename(folder)] + parts).upper()


program_name = naming.program_name


def is_8_3(name):
    base, dot, extension = name.partition(".")
    return 0 < len(base) <= 8 and len(extension) <= 3 and "." not in extension


def skip_freedos(case):
    """Why a case cannot be expressed on a DOS (FreeDOS), or None."""
    for name in list(case.get("files", {})) + case.get("dirs", []):
        if not is_8_3(name):
            return "%s is no 8.3 name" % name
    try:
        for arg in case["args"]:
            dosbox_batch.dos_word(arg)
    except ValueError as problem:
        return str(problem)
    return None


def skip_dosbox(case):
    """Why a case cannot be expressed under DOSBox, or None."""
    reason = skip_freedos(case)
    if reason:
        return reason
    # DOSBox opens host files with the host's rights; root, with no other
    # account to run it as, may write a file without write permission.
    if (hasattr(os, "geteuid") and os.geteuid() == 0 and dosbox_batch.unprivileged_user() is None
            and case["args"] and case["args"][0] in case.get("readonly", [])):
        return "a read-only input cannot be made under DOSBox run as root"
    return None


def command_line(exe, folder, args):
    """The line typed in the case folder: the program, in a folder of the
    case's own when it lies there, and the arguments."""
    inner = os.path.relpath(os.path.dirname(exe), folder)
    program = program_name(exe) if inner == "." else inner.upper().replace("/", "\\") + "\\" + program_name(exe)
    return " ".join([program] + [dosbox_batch.dos_word(a) for a in args])


def program_command_line(exe, folder, args):
    """The same, with the program's file name and extension in full."""
    inner = os.path.relpath(os.path.dirname(exe), folder)
    program = os.path.basename(exe).upper()
    if inner != ".":
        program = inner.upper().replace("/", "\\") + "\\" + program
    return " ".join([program] + [dosbox_batch.dos_word(a) for a in args])


def run_dosbox(exe_paths, items, timeout):
    if not items:
        return []
    root = os.path.dirname(items[0][0])
    steps = []
    for exe, (folder, args, runs) in zip(exe_paths, items):
        if os.path.dirname(folder) != root:
            raise ValueError("case folders must share one parent folder")
        steps.append({"dir": dos_folder(folder)[2:], "command": command_line(exe, folder, args),
                      "repeat": runs})
    return dosbox_batch.run(root, steps, timeout + 2 * len(steps))


def run_freedos(exe_paths, items, timeout):
    return freedos_runner.run_freedos(exe_paths, items, timeout, command_line, program_command_line)


RUNNERS = {
    "dosbox": {
        "run": run_dosbox,
        "eol": b"\r\n",
        "skip": skip_dosbox,
        "default_table": lambda folder, exe: naming.default_table(
            "%s\\%s" % (dos_folder(folder), os.path.basename(exe).upper()), dos_like=True),
        "default_table_file": lambda folder, copy: naming.default_table(copy, dos_like=True),
        "usage_name": program_name,
    },
    # FreeDOS under QEMU (tests/freedos): a real DOS kernel, its FAT driver
    # and attributes; the names and paths look as under DOSBox.
    "freedos": {
        "run": run_freedos,
        "eol": b"\r\n",
        "skip": skip_freedos,
        "default_table": lambda folder, exe: "%s\\%s.cxm" % (dos_folder(folder), program_name(exe)),
        "usage_name": program_name,
        # The reason line's text for each kind of failure a case names, as
        # the DOS layer words DOS's extended error (checked where ERRTO.COM
        # brings standard error back).
        "reasons": {
            "missing": ["file not found"],
            "directory": ["is a directory"],
            "read-only": ["read-only"],
        },
    },
}
