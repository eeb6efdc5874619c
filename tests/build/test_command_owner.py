#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The test command run as root, against stand-ins for dpkg, dpkg-query,
apt-get, cmake and ctest that record who called them.

- In a checkout that belongs to an ordinary user (`nobody`), it installs the
  missing package as root, then configures, builds and tests as that user,
  with a home that user can write to; afterwards everything in the
  checkout is the user's, what an earlier run as root left there (build/,
  Python's caches) included.
- In root's own checkout (as CI has it) everything runs as root, with the
  home it was given.

Needs the real root: nothing else can become another user."""
import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

from qvtest.not_run import skip
from qvtest.test_command import copy_test_command

# Each stand-in logs "name uid HOME arguments"; dpkg-query finds the package
# once apt-get has "installed" it; cmake and ctest leave files in build/.
STUB = """#!/bin/sh
echo "$(basename "$0") $(id -u) $HOME $*" >> "%(log)s"
case "$(basename "$0") $1" in
"dpkg --print-architecture") echo amd64 ;;
"dpkg --print-foreign-architectures") ;;
"dpkg-query"*) [ -e "%(work)s/installed" ] || exit 1; echo "install ok installed amd64" ;;
"apt-get install") touch "%(work)s/installed" ;;
"cmake --preset") mkdir -p "build/$2" && echo configured > "build/$2/cache" ;;
"cmake --build") echo built > "build/$3/program" ;;
"ctest --preset") echo tested > "build/$2/tested" ;;
esac
exit 0
"""


def owners(tree):
    """Paths under `tree` (itself included) whose owner is not the tree's."""
    uid = os.lstat(tree).st_uid
    found = []
    for folder, dirs, files in os.walk(tree):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.lstat(path).st_uid != uid:
                found.append("%s (uid %d)" % (os.path.relpath(path, tree), os.lstat(path).st_uid))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    if os.geteuid() != 0:
        skip("not root: only the real root can run the tests as a checkout's owner")
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        skip("no user nobody to own the checkout")

    problems = []
    work = tempfile.mkdtemp(prefix="test-command-owner-")
    try:
        os.chmod(work, 0o755)
        log = os.path.join(work, "calls.log")
        stubs = os.path.join(work, "bin")
        os.makedirs(stubs)
        for tool in ("dpkg", "dpkg-query", "apt-get", "cmake", "ctest"):
            with open(os.path.join(stubs, tool), "w") as f:
                f.write(STUB % {"log": log, "work": work})
            os.chmod(os.path.join(stubs, tool), 0o755)
        root_home = os.path.join(work, "root-home")
        os.makedirs(root_home)
        env = {"PATH": stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
               "QUORVEX_PRESETS": "solo", "HOME": root_home}

        for owner in (nobody, None):
            who = "nobody's checkout" if owner else "root's checkout"
            tree = os.path.join(work, "nobody" if owner else "root", "tree")
            os.makedirs(os.path.join(tree, "tests", "packages"))
            copy_test_command(options.source, tree)
            with open(os.path.join(tree, "tests", "packages", "solo.txt"), "w") as f:
                f.write("needed-tool\n")
            if owner:
                for folder, dirs, files in os.walk(tree):
                    for name in [""] + dirs + files:
                        os.chown(os.path.join(folder, name), owner.pw_uid, owner.pw_gid)
                # What an earlier run as root left behind.
                for leftover in ("build/solo/old/leftover", "tests/__pycache__/x.pyc"):
                    os.makedirs(os.path.dirname(os.path.join(tree, leftover)), exist_ok=True)
                    with open(os.path.join(tree, leftover), "w") as f:
                        f.write("root's\n")
            if os.path.exists(os.path.join(work, "installed")):
                os.remove(os.path.join(work, "installed"))
            with open(log, "w"):
                pass
            os.chmod(log, 0o666)

            done = subprocess.run(["bash", os.path.join(tree, "tests", "run_all.sh")], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=120)
            out = done.stdout.decode(errors="replace")
            with open(log) as f:
                calls = [line.split(" ", 3) for line in f.read().splitlines()]
            if done.returncode != 0:
                problems.append("%s: status %d:\n%s" % (who, done.returncode, out))
            uid = owner.pw_uid if owner else 0
            by = {(c[0], c[1]) for c in calls}
            installs = [c for c in calls if c[0] == "apt-get" and c[3].startswith("install")]
            if len(installs) != 1 or installs[0][1] != "0":
                problems.append("%s: apt-get install ran %s, expected once as root" % (
                    who, [c[1] for c in installs]))
            steps = [c for c in calls if c[0] in ("cmake", "ctest")]
            if len(steps) != 3 or any(c[1] != str(uid) for c in steps):
                problems.append("%s: cmake and ctest ran as %s, expected thrice as uid %d" % (
                    who, sorted(by), uid))
            homes = {c[2] for c in steps}
            if owner:
                home = next(iter(homes)) if len(homes) == 1 else None
                if home is None or not os.path.isdir(home) or \
                        os.stat(home).st_uid != owner.pw_uid:
                    problems.append("%s: the builds' home %s is not a folder of the owner's" % (
                        who, sorted(homes)))
                foreign = owners(tree)
                if foreign:
                    problems.append("%s: left in the checkout, not the owner's: %s" % (
                        who, foreign))
            elif homes != {root_home}:
                problems.append("%s: the builds' home is %s, expected %s as given" % (
                    who, sorted(homes), root_home))
            if not os.path.exists(os.path.join(tree, "build", "solo", "tested")):
                problems.append("%s: the preset never reached ctest:\n%s" % (who, out))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for p in problems:
        print("FAILED: " + p)
    print("ok" if not problems else "%d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
