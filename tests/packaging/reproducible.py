#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Two clean builds of the same sources in different folders must give the
same bytes.

    reproducible.py --source S [--cmake C] --preset P...
    reproducible.py --source S [--cmake C --cpack P --needs ...] --packages --preset P...

P is native, win32 or dos16.  The sources (the files git knows, as they
are in the work tree) are copied into two folders of different paths and
depths; each copy is configured with each preset and built, the second copy
under another umask and, where /dev/shm is another file system, there (the
order in which a folder is listed, and the space a folder takes, differ from
one file system to another).  The two programs must be the same bytes and
hold neither copy's path, and make must say nothing of its own while it
builds (a circular rule dropped, a recipe overridden: rules the generated
Makefiles got wrong).

Without --packages each build is the whole tree, the tests' programs
included.  With --packages the builds leave the tests out and are packaged
with cpack, SOURCE_DATE_EPOCH set to the last commit's time, and the
packages must be the same bytes too; a source tree whose last commit's time
git cannot give (no git, no commit, a checkout git refuses as another
user's) fails: no other time stands in.

A preset whose compiler is missing is skipped (exit 77 when nothing else
differs), and fails under CI=true.  Prints "N passed, N failed".
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from qvtest import texts
from qvtest.not_run import need_tools, skip

EMAIL = "packager@quorvex.test"

# preset -> (the compiler it needs, the program, the package's file name)
PRESETS = {
    "native": (None, "quorvex", "quorvex_{version}_{arch}.deb"),
    "win32": ("i686-w64-mingw32-g++", "quorvex.exe", "quorvex-{version}-win32.zip"),
    "dos16": ("g++", "QUORVEX.EXE", "quorvex-{version}-dos.zip"),
}

# preset -> the table tool, built beside the program.
TABLE_TOOLS = {"native": "qvtable", "win32": "qvtable.exe", "dos16": "QVTABLE.EXE"}

# What make says of its own about the rules it was given.
MAKE_SAID = re.compile(r"^g?make(?:\[\d+\])?: (?:Circular|warning).*$", re.M)


def run(cmd, cwd=None, env=None):
    return subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def source_files(source):
    """The files of the sources: what git tracks (as in the work tree) and
    what it would add; without git, everything but build/ and .git/."""
    done = run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                "--exclude-standard"])
    if done.returncode == 0:
        names = [n for n in done.stdout.decode().split("\0") if n]
        return [n for n in names if os.path.isfile(os.path.join(source, n))]
    names = []
    for folder, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not (folder == source and d in ("build", ".git"))]
        names += [os.path.relpath(os.path.join(folder, f), source) for f in files]
    return names


def epoch(source):
    """The last commit's time, which the packages carry (SOURCE_DATE_EPOCH);
    None after saying why it cannot be learnt.  No other time stands in for
    it: the packages would then match each other but no one else's."""
    command = ["git", "-C", source, "log", "-1", "--format=%ct"]
    try:
        done = run(command)
    except OSError as error:
        done = None
        said = str(error)
    else:
        said = done.stdout.decode(errors="replace").strip()
    if done is not None and done.returncode == 0 and said.isdigit():
        return said
    print("FAILED: the last commit's time, which the packages carry as SOURCE_DATE_EPOCH, "
          "cannot be learnt: %s said:\n%s" % (" ".join(command), said))
    if "dubious ownership" in said:
        print("(the checkout belongs to another user than this run's: run the tests as its "
              "owner, or mark it safe as git says)")
    return None


def build_all(o, tree, presets, env, umask, log):
    """Configures, builds (and with --packages packages) each preset in
    `tree`; returns {label: path} of what it made, or None after printing
    what failed."""
    # The programs must compare without SOURCE_DATE_EPOCH; the packages take
    # their files' times from it.
    build_env = dict(env, LC_ALL="C")
    build_env.pop("SOURCE_DATE_EPOCH", None)
    configure = ["-DBUILD_TESTING=OFF"]
    if o.packages:
        configure += ["-DQUORVEX_MAINTAINER_EMAIL=" + EMAIL]
    made = {}
    old = os.umask(umask)
    try:
        for preset in presets:
            _, program, package = PRESETS[preset]
            binary_dir = os.path.join(tree, "build", preset)
            steps = [[o.cmake, "--preset", preset] + configure,
                     [o.cmake, "--build", "--preset", preset, "-j2"]]
            if o.packages:
                steps.append([o.cpack, "--config", os.path.join(binary_dir, "CPackConfig.cmake"),
                              "-B", os.path.join(binary_dir, "packages")])
            for step in steps:
                done = run(step, cwd=tree, env=env if step[0] == o.cpack else build_env)
                log.write(done.stdout)
                said = done.stdout.decode(errors="replace")
                if done.returncode != 0:
                    print("FAILED in %s: %s\n%s" % (tree, " ".join(step), said[-3000:]))
                    return None
                if MAKE_SAID.search(said):
                    print("FAILED: make warns while building %s in %s:\n  %s" % (
                        preset, tree, "\n  ".join(MAKE_SAID.findall(said))))
                    return None
            made[preset + " program"] = os.path.join(binary_dir, program)
            made[preset + " table tool program"] = os.path.join(binary_dir, TABLE_TOOLS[preset])
            if o.packages:
                made[preset + " package"] = os.path.join(
                    binary_dir, "packages", package.format(version=texts.VERSION, arch=o.arch))
    finally:
        os.umask(old)
    return made


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def pe_stamp_only(a, b):
    """True when two PE files differ only in the header's TimeDateStamp and
    CheckSum: the linker stamped the time of the link into them."""
    if len(a) != len(b) or a[:2] != b"MZ" or len(a) < 0x40:
        return False
    pe = int.from_bytes(a[0x3C:0x40], "little")
    if a[pe:pe + 4] != b"PE\0\0":
        return False
    stamp = range(pe + 8, pe + 12)
    checksum = range(pe + 24 + 64, pe + 24 + 68)
    return all(i in stamp or i in checksum for i, (x, y) in enumerate(zip(a, b)) if x != y)


def held_paths(data, paths):
    """The paths of `paths` that `data` holds, as bytes, with backslashes or
    in UTF-16."""
    return [path for path in paths
            if any(text in data for text in (path.encode(), path.replace("/", "\\").encode(),
                                              path.encode("utf-16-le")))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--preset", action="append", required=True, choices=sorted(PRESETS),
                        dest="presets", help="a preset to build twice (given once for each)")
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--packages", action="store_true",
                        help="build without tests and compare the packages too")
    parser.add_argument("--keep", action="store_true", help="keep the two trees")
    parser.add_argument("--needs", nargs="*", default=[],
                        help="program:package pairs the packages need (skipped without them)")
    o = parser.parse_args()
    need_tools(o.needs)
    o.source = os.path.abspath(o.source)

    presets, missing = [], []
    for preset in o.presets:
        compiler = PRESETS[preset][0]
        (presets if compiler is None or shutil.which(compiler) else missing).append(preset)
    env = dict(os.environ)
    if o.packages:
        stamp = epoch(o.source)
        if stamp is None:
            return 1
        o.arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        env = dict(env, SOURCE_DATE_EPOCH=stamp)
        env.pop("DEBEMAIL", None)
        env.pop("EMAIL", None)

    # No dot in the paths: the tools' default table rule reads the last dot.
    base = tempfile.gettempdir()
    tops = [tempfile.mkdtemp(prefix="quorvex_repro_", dir=base if "." not in base else "/tmp")]
    shm = "/dev/shm"
    if os.path.isdir(shm) and os.access(shm, os.W_OK) and \
            os.stat(shm).st_dev != os.stat(tops[0]).st_dev and \
            shutil.disk_usage(shm).free > 2 << 30:
        tops.append(tempfile.mkdtemp(prefix="quorvex_repro_", dir=shm))
    else:
        tops.append(tops[0])
    trees = [os.path.join(tops[0], "one", "quorvex"),
             os.path.join(tops[1], "second_place", "deeper", "checkout_of_quorvex")]
    print("trees: %s, %s" % tuple(trees))
    passed, failed = 0, []
    try:
        names = source_files(o.source)
        for tree in trees:
            for name in names:
                target = os.path.join(tree, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(os.path.join(o.source, name), target)
        with open(os.path.join(tops[0], "build.log"), "wb") as log:
            made = [build_all(o, trees[0], presets, env, 0o022, log),
                    build_all(o, trees[1], presets, env, 0o002, log)]
        if None in made:
            failed.append("a build failed")
        else:
            for label in made[0]:
                a, b = made[0][label], made[1][label]
                with open(a, "rb") as f:
                    one = f.read()
                with open(b, "rb") as f:
                    two = f.read()
                held = held_paths(one + two, [o.source] + trees) if "program" in label else []
                if one == two and not held:
                    passed += 1
                    print("same: %s (%s, %d bytes)" % (label, os.path.basename(a), len(one)))
                    continue
                failed.append(label)
                if held:
                    print("FAILED: %s holds the path %s" % (label, " and ".join(held)))
                if one != two:
                    print("FAILED: %s differs: %d and %d bytes, first at offset %d (%s, %s)" % (
                        label, len(one), len(two), first_difference(one, two), a, b))
                    if pe_stamp_only(one, two):
                        print("  only the PE header's TimeDateStamp and CheckSum differ: the "
                              "link stamps its time (mingw ld needs -Wl,--no-insert-timestamp)")
    finally:
        if o.keep:
            print("trees kept in %s" % " and ".join(sorted(set(tops))))
        else:
            for top in set(tops):
                shutil.rmtree(top, ignore_errors=True)
    for preset in missing:
        print("SKIPPED: %s (no %s)" % (preset, PRESETS[preset][0]))
    print("reproducible: %d passed, %d failed" % (passed, len(failed)))
    if failed:
        return 1
    if missing:
        skip("no toolchain for %s" % " ".join(missing))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
