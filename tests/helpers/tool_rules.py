# SPDX-License-Identifier: MIT
"""What the test drivers share: the tool's own naming rules, written once so
expectations never come from some other rule (os.path.splitext, say), how a
test that cannot run here says so, and how an ordinary user gets the
coverage that otherwise needs root.
"""
import os
import shutil
import subprocess
import sys

SKIPPED = 77  # the SKIP_RETURN_CODE the tests are registered with


def default_table(program_path, dos_like=False):
    """The table a run given no table file opens, from the program's path.

    Windows and DOS: everything up to the last "." of the whole path, then
    ".cxm" (the whole path when it holds no "."), so a dot in a folder name
    counts there.  POSIX: the same for the file name alone, from the last
    "." after the last "/" that has something besides dots before it in the
    file name (".quorvex" has no extension), else ".cxm" appended."""
    dot = program_path.rfind(".")
    if not dos_like:
        start = program_path.rfind("/") + 1
        if dot < start or program_path[start:dot].strip(".") == "":
            dot = -1
    return (program_path[:dot] if dot >= 0 else program_path) + ".cxm"


def program_name(program_path):
    """The name the usage text shows: the file name without drive, folders
    or the part from its last ".", with ASCII letters upper-cased."""
    path = program_path
    if len(path) >= 2 and path[1] == ":" and path[0].isascii() and path[0].isalpha():
        path = path[2:]
    name = path[max(path.rfind("/"), path.rfind("\\")) + 1:]
    if "." in name:
        name = name[:name.rfind(".")]
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in name)


# Under CI=true everything the suite needs is meant to be present: what
# cannot run is a failure there (not_run.sh holds the same rule for shell).
def skip(reason):
    """Ends a test that cannot run here: skipped (77), or failed under
    CI=true."""
    if os.environ.get("CI") == "true":
        print("FAILED: cannot run here, and CI=true: " + reason)
        sys.exit(1)
    print("SKIPPED: " + reason)
    sys.exit(SKIPPED)


def part_not_run(reason):
    """A part of a test that cannot run here: a note, and the test goes on
    without it.  Under CI=true it is a failure: the returned list holds the
    problem for the test to report (else it is empty)."""
    if os.environ.get("CI") == "true":
        return ["cannot run here, and CI=true: " + reason]
    print("note   " + reason)
    return []


def need_tools(needs):
    """Skips the test (see skip) unless every program of `needs`, given as
    "program:Debian package", is found on PATH; the reason names the
    packages to install."""
    missing = [n.split(":", 1) for n in needs if shutil.which(n.split(":", 1)[0]) is None]
    if missing:
        packages = sorted({package for _, package in missing})
        skip("needs Debian's %s (%s not found)" % (
            " ".join(packages), ", ".join(program for program, _ in missing)))


def as_root_prefix():
    """The command prefix under which an ordinary user runs as root of a
    user namespace of its own, with a mount namespace: there root's rights
    apply to the user's own files (so the tool's own read-only check is what
    refuses a file without write permission, as it is for root), and a
    tmpfs can be mounted.  [] when already root; None when no user
    namespace can be made here."""
    if os.geteuid() == 0:
        return []
    prefix = ["unshare", "--map-root-user", "--mount"]
    try:
        probe = subprocess.run(prefix + ["true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return None
    return prefix if probe.returncode == 0 else None
