#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The stack guard the Windows start-up draws, from stack_guard.exe guard
in several runs under Wine: never 0 nor the word it starts with (the guard
was drawn), and another in every run, in its high half as in its low (a
guard made of a few small sources, the ids or the tick count, changes in
its low bits alone)."""
import argparse
import subprocess
import sys

from qvtest import runners_wine

START_WORD = 0x2F8A91C3  # __stack_chk_guard before the start-up draws it


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=8)
    parser.add_argument("program")
    options = parser.parse_args()
    guards = []
    problems = []
    for _ in range(options.runs):
        done = subprocess.run([runners_wine.wine_command(), options.program, "guard"],
                              env=runners_wine.wine_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        text = done.stdout.decode("utf-8", "replace").strip()
        if done.returncode != 0 or len(text) != 8:
            problems.append("status %d, output %r" % (done.returncode, text))
            continue
        guards.append(int(text, 16))
    print("guards: " + " ".join("%08x" % g for g in guards))
    for guard in guards:
        if guard in (0, START_WORD):
            problems.append("guard %08x was not drawn" % guard)
    if len(set(guards)) != len(guards):
        problems.append("a guard came back in another run")
    for name, half in (("low", lambda g: g & 0xFFFF), ("high", lambda g: g >> 16)):
        if len(guards) > 1 and len({half(g) for g in guards}) == 1:
            problems.append("the %s half is the same in every run" % name)
    for problem in problems:
        print("FAILED " + problem)
    print("ok     %d runs, %d guards, all drawn and different" % (options.runs, len(guards))
          if not problems else "%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
