#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks from its PE header that quorvex.exe is a 32-bit Windows console
program that imports from KERNEL32.dll and msvcrt.dll and nothing else (no
libgcc, libstdc++ or winpthread DLL, no other system DLL)."""
import argparse
import re
import subprocess
import sys

ALLOWED = {"KERNEL32.dll", "msvcrt.dll"}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("exe")
    options = parser.parse_args()
    header = subprocess.run([options.objdump, "-p", options.exe], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, check=True).stdout.decode("latin-1")

    problems = []
    imports = set(re.findall(r"^\s*DLL Name: (\S+)\s*$", header, re.M))
    if imports != ALLOWED:
        problems.append("imports from %s, expected exactly %s" % (sorted(imports), sorted(ALLOWED)))
    if not re.search(r"^Magic\s+010b\b", header, re.M):
        problems.append("not a 32-bit (PE32) image")
    if not re.search(r"^Subsystem\s+00000003\b", header, re.M):
        problems.append("not a console (CUI) program")
    for p in problems:
        print("FAILED " + p)
    if not problems:
        print("ok     PE32 console program importing from %s" % ", ".join(sorted(imports)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
