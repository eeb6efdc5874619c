#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds quorvex.exe twice from clean, in two build folders of different
names and depths, and checks that both programs are the same bytes and that
neither holds the source or build folder's path."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def build(cmake, source, folder):
    log = os.path.join(folder, "build.log")
    os.makedirs(folder)
    with open(log, "wb") as out:
        for step in ([cmake, "-S", source, "-B", folder, "--preset", "win32",
                      "-DBUILD_TESTING=OFF"],
                     [cmake, "--build", folder, "-j2", "--target", "quorvex"]):
            done = subprocess.run(step, stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL)
            if done.returncode != 0:
                with open(log, "rb") as f:
                    sys.stdout.write(f.read().decode("utf-8", "replace")[-3000:])
                raise SystemExit("FAILED build in %s (status %d)" % (folder, done.returncode))
    with open(os.path.join(folder, "quorvex.exe"), "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True, help="a folder for the two builds")
    options = parser.parse_args()
    source = os.path.abspath(options.source)
    os.makedirs(options.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="repro-", dir=options.work)
    try:
        first_folder = os.path.join(work, "one")
        second_folder = os.path.join(work, "another", "build-folder")
        first = build(options.cmake, source, first_folder)
        second = build(options.cmake, source, second_folder)
        problems = []
        if first != second:
            differ = sum(a != b for a, b in zip(first, second)) + abs(len(first) - len(second))
            problems.append("the two builds differ in %d of %d bytes" % (differ, len(first)))
        for path in (source, first_folder, second_folder):
            for text in (path.encode(), path.replace("/", "\\").encode(), path.encode("utf-16-le")):
                if text in first or text in second:
                    problems.append("a program holds the path %s" % path)
                    break
        for p in problems:
            print("FAILED " + p)
        if not problems:
            print("ok     two clean builds in different folders give the same %d bytes" % len(first))
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
