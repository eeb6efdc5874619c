#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The test command's package step, against stand-ins for dpkg, dpkg-query,
apt-get and sudo that record every call and install nothing.

- As a user who cannot install (no root, `sudo -n` refused), it stops with
  a non-zero status and names exactly the chosen presets' packages, with
  the architecture to add; it changes nothing and never asks sudo for more
  than the password-free probe.
- As root it announces the packages before installing, adds a foreign
  architecture only where a missing package needs one, and installs only
  what the chosen presets list.

Root comes from the real root or from a user namespace (`unshare -r`); the
ordinary user is `nobody` when the test runs as root."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from qvtest.not_run import skip
from qvtest.test_command import copy_test_command

STUB = """#!/bin/sh
echo "$(basename "$0") $*" >> "%(log)s"
echo "CALLED $(basename "$0") $*" >&2
case "$(basename "$0") $1" in
"dpkg --print-architecture") echo amd64 ;;
"dpkg --print-foreign-architectures") echo arm64 ;;
"dpkg-query"*) exit 1 ;;
"sudo -n") exit 1 ;;
esac
exit 0
"""

# Two presets: one with an architecture the stand-in dpkg already has
# (arm64), one that needs a new one (i386).
PRESETS = {
    "alpha": ["cmake", "libone-dev:arm64", "shared-tool"],
    "beta": ["shared-tool", "wine32:i386", "beta-only"],
    "gamma": ["never-asked-for"],
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="test-command-")
    problems = []
    try:
        os.chmod(work, 0o755)
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "tests", "packages"))
        copy_test_command(options.source, tree)
        for name, packages in PRESETS.items():
            with open(os.path.join(tree, "tests", "packages", name + ".txt"), "w") as f:
                f.write("# a comment line\n\n" + "\n".join(packages) + "\n")
        log = os.path.join(work, "calls.log")
        stubs = os.path.join(work, "bin")
        os.makedirs(stubs)
        for tool in ("dpkg", "dpkg-query", "apt-get", "sudo"):
            path = os.path.join(stubs, tool)
            with open(path, "w") as f:
                f.write(STUB % {"log": log})
            os.chmod(path, 0o755)
        open(log, "w").close()
        os.chmod(log, 0o666)
        for root, dirs, files in os.walk(work):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)

        env = {"PATH": stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
               "QUORVEX_PRESETS": "alpha beta", "HOME": work}
        script = ["bash", os.path.join(tree, "tests", "run_all.sh")]

        def run(prefix):
            with open(log, "w"):
                pass
            done = subprocess.run(prefix + script, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  timeout=120)
            with open(log) as f:
                calls = f.read().splitlines()
            return done.returncode, done.stdout.decode(), calls

        wanted = "cmake libone-dev:arm64 shared-tool wine32:i386 beta-only"

        # An ordinary user without password-free sudo.
        if os.geteuid() == 0:
            user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        else:
            user = []
        status, out, calls = run(user)
        changing = [c for c in calls if c.startswith("apt-get") or "--add-architecture" in c
                    or (c.startswith("sudo") and c != "sudo -n true")]
        if status == 0:
            problems.append("an ordinary user's run ended with status 0:\n" + out)
        if wanted not in out or "never-asked-for" in out:
            problems.append("the message does not name exactly %r:\n%s" % (wanted, out))
        if "dpkg --add-architecture i386" not in out or "--add-architecture arm64" in out:
            problems.append("the message does not say to add i386 (and only it):\n" + out)
        if changing:
            problems.append("an ordinary user's run tried to change the system: %r" % changing)

        # Root: the real one, or a user namespace's.
        if os.geteuid() == 0:
            root = []
        elif subprocess.run(["unshare", "-r", "true"], stderr=subprocess.DEVNULL).returncode == 0:
            root = ["unshare", "-r"]
        else:
            root = None
        if root is None:
            problems.append("SKIP: no root and no user namespace for the root case")
        else:
            status, out, calls = run(root)
            installs = [c for c in calls if c.startswith("apt-get install")]
            arches = [c for c in calls if "--add-architecture" in c]
            if len(installs) != 1 or not installs[0].endswith(" " + wanted):
                problems.append("root installed %r, expected the one list %r" % (installs, wanted))
            if arches != ["dpkg --add-architecture i386"]:
                problems.append("root added the architectures %r, expected i386 alone" % arches)
            announced = out.find(wanted)
            installed = out.find("CALLED apt-get install")
            if announced < 0 or installed < 0 or announced > installed:
                problems.append("root's run does not say what it installs first:\n" + out)
            if any(c.startswith("sudo") for c in calls):
                problems.append("root's run went through sudo: %r" % calls)
            if status == 0 or "=== alpha" in out:
                problems.append("root's run went on although the packages never arrived:\n" + out)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    skipped = [p for p in problems if p.startswith("SKIP: ")]
    failed = [p for p in problems if not p.startswith("SKIP: ")]
    for p in failed:
        print("FAILED: " + p)
    if failed:
        return 1
    if skipped:
        skip(skipped[0][len("SKIP: "):])
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
