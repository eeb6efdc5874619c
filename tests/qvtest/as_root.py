# SPDX-License-Identifier: MIT
"""Root's rights for an ordinary user, where the tests need them."""
import os
import stat
import subprocess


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
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return prefix if probe.returncode == 0 else None


def reachable_by_others(path):
    """True when every folder from the root down to `path` lets others in,
    so that a program there can be run by another user."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent
