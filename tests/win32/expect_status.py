#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a Windows program under Wine and checks its exit status (as Linux
sees it: the low 8 bits)."""
import argparse
import subprocess
import sys

from qvtest import runners_wine


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    done = subprocess.run([runners_wine.wine_command()] + options.program,
                          env=runners_wine.wine_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    verdict = "ok" if done.returncode == options.status else "FAILED"
    print("%-6s %s: status %d, expected %d" % (
        verdict, " ".join(options.program), done.returncode, options.status))
    print(done.stdout.decode("utf-8", "replace"))
    return 0 if verdict == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
