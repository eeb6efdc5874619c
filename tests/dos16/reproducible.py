#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""QUORVEX.EXE comes out bit for bit the same from a clean build elsewhere.

Copies the source tree (without build folders and .git) into a folder with
another path, builds the DOS program there from scratch and compares it
with the one given: no path, time or order of the build may reach the file.
That build, its tests' programs included, must also pass without a word from
make itself (a circular rule dropped, a recipe overridden): such a rule is
one that the generated Makefiles got wrong.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True, help="the QUORVEX.EXE of this build")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="repro-", dir=os.environ.get("QUORVEX_E2E_TMP")) as work:
        source = os.path.join(work, "another", "checkout.d")
        shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
        build = os.path.join(work, "b")
        for command in (["cmake", "-S", source, "-B", build,
                         "--toolchain", os.path.join(source, "cmake", "dos16.toolchain.cmake"),
                         "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEX_PLATFORM=dos"],
                        ["cmake", "--build", build, "-j2"]):
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=dict(os.environ, LC_ALL="C"))
            said = done.stdout.decode(errors="replace")
            if done.returncode != 0:
                print(said)
                print("FAILED: %s" % " ".join(command))
                return 1
        make_said = re.findall(r"^g?make(?:\[\d+\])?: (?:Circular|warning).*$", said, re.M)
        if make_said:
            print("FAILED: make warns while building:\n  " + "\n  ".join(make_said))
            return 1
        with open(os.path.join(build, "QUORVEX.EXE"), "rb") as f:
            again = f.read()
    with open(options.exe, "rb") as f:
        first = f.read()
    if again != first:
        differ = next(i for i in range(min(len(first), len(again)) + 1)
                      if i >= min(len(first), len(again)) or first[i] != again[i])
        print("FAILED: the builds differ (%d and %d bytes, first difference at byte %d)"
              % (len(first), len(again), differ))
        return 1
    print("ok     the same %d bytes from a clean build in another folder" % len(first))
    return 0


if __name__ == "__main__":
    sys.exit(main())
