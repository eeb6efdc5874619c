#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""QUORVEX.EXE comes out bit for bit the same from a clean build elsewhere.

Copies the source tree (without build folders and .git) into a folder with
another path, builds the DOS program there from scratch and compares it
with the one given: no path, time or order of the build may reach the file.
"""
import argparse
import os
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
                         "-DCMAKE_BUILD_TYPE=Release", "-DQUORVEX_PLATFORM=dos", "-DBUILD_TESTING=OFF"],
                        ["cmake", "--build", build, "--target", "quorvex16_exe", "-j2"]):
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if done.returncode != 0:
                print(done.stdout.decode(errors="replace"))
                print("FAILED: %s" % " ".join(command))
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
