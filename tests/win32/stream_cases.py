#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows layer's standard streams under Wine, through console_probe:

- which stream is a console: a terminal is (Wine makes it one), a file, a
  pipe and NUL are not; the progress line is drawn on a console standard
  error alone, its carriage returns bring each drawing back to the start of
  the line, and it is gone when the next text comes;
- the UTF-16 units handed to WriteConsoleW: a surrogate pair never split
  between two calls, however the UTF-8 comes cut between writes, and a lone
  surrogate shown as U+FFFD;
- the bytes a file or pipe gets: valid UTF-8, a lone surrogate written as
  U+FFFD wherever the writes cut it.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from qvtest import runners_wine
from qvtest.case_files import remove_tree

PAIR = "f09f9880"  # U+1F600, units d83d de00
HIGH, LOW = "eda0bd", "edb880"  # the two halves of that pair, each on its own

# name, the bytes of each plat_write_stream call, the units the console
# must get in all.
UNIT_CASES = [
    ("a pair cut after its first byte", ["61f0", "9f9880"], [0x61, 0xD83D, 0xDE00]),
    ("a pair cut after its second byte", ["f09f", "9880"], [0xD83D, 0xDE00]),
    ("a pair cut after its third byte", ["f09f98", "8062"], [0xD83D, 0xDE00, 0x62]),
    ("pairs across the layer's 1024-unit buffer", ["61" + PAIR * 600],
     [0x61] + [0xD83D, 0xDE00] * 600),
    ("lone surrogates, cut or next to each other, show as U+FFFD",
     ["eda080", "ed", "b08061", HIGH + LOW], [0xFFFD, 0xFFFD, 0x61, 0xFFFD, 0xFFFD]),
    ("a carriage return reaches the console as it is", ["3530250d", "646f6e650d0a"],
     [0x35, 0x30, 0x25, 0x0D, 0x64, 0x6F, 0x6E, 0x65, 0x0D, 0x0A]),
    ("a sequence still cut off when the run ends shows as U+FFFD", ["61f09f"], [0x61, 0xFFFD]),
]

# name, the bytes of each call, the bytes a pipe must get.
BYTE_CASES = [
    ("a lone surrogate becomes U+FFFD wherever the writes cut it",
     ["61ed", "a080", "62eda0", "80", "63", "eda080"],
     "61efbfbd62efbfbd63efbfbd"),
    ("a high and a low surrogate each on its own become two U+FFFD", [HIGH, LOW], "efbfbdefbfbd"),
    ("ED that starts no surrogate, and a pair, pass as they are", ["ed", "9fbf", "f09f", "9880"],
     "ed9fbf" + PAIR),
    ("a surrogate still cut off when the run ends becomes U+FFFD", ["61eda0"], "61efbfbd"),
]

# standard output, standard error -> which of them is a console.
STREAM_CASES = [
    ("console", "console"),
    ("console", "pipe"),
    ("console", "nul"),
    ("pipe", "console"),
    ("file", "file"),
    ("pipe", "nul"),
    ("nul", "nul"),
]

PROGRESS = re.compile(r"\d+%  \d+\.\d MiB of 10\.0 MiB  \d+\.\d MiB/s")
CONTROL = re.compile(r"\x1b\[[0-9;?]*([A-Za-z])")


def screen(shown):
    """The lines a terminal shows after `shown`: carriage return, line feed,
    and erase to the end of the line are followed; other control sequences
    are dropped."""
    lines, row, col = [[]], 0, 0
    text = shown.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        control = CONTROL.match(text, i)
        if control:
            if control.group(1) == "K":
                del lines[row][col:]
            i = control.end()
            continue
        c = text[i]
        i += 1
        if c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            if row == len(lines):
                lines.append([])
        else:
            line = lines[row]
            line.extend(" " * (col - len(line)))
            line[col:col + 1] = [c]
            col += 1
    return ["".join(line).rstrip() for line in lines]


def run_streams(wine, env, probe, out_kind, err_kind, work, timeout):
    """One progress run with its standard output and error as named: (status,
    what a terminal showed, bytes of each redirected stream)."""
    redirect = []
    if out_kind == "nul":
        redirect.append(">NUL")
    if err_kind == "nul":
        redirect.append("2>NUL")
    if redirect:
        command = ["cmd", "/c", " ".join([runners_wine.windows_path(probe), "progress"] + redirect)]
    else:
        command = [probe, "progress"]
    files = {}
    handles = {}
    for which, kind in (("out", out_kind), ("err", err_kind)):
        if kind == "file":
            files[which] = os.path.join(work, which + ".txt")
            handles[which] = open(files[which], "wb")
        elif kind == "pipe":
            handles[which] = subprocess.PIPE
        else:  # a console, or NUL behind cmd (which then writes nowhere)
            handles[which] = "terminal"
    shown, status, piped = runners_wine.run_on_terminal_raw(
        wine, env, command, work, timeout, stdout=handles["out"], stderr=handles["err"])
    got = {}
    for which in ("out", "err"):
        if which in files:
            handles[which].close()
            with open(files[which], "rb") as f:
                got[which] = f.read()
        elif handles[which] is subprocess.PIPE:
            got[which] = piped[which]
    return status, shown, got


def check_streams(wine, env, probe, work, timeout):
    problems = []
    for out_kind, err_kind in STREAM_CASES:
        name = "progress with standard output on %s, standard error on %s" % (out_kind, err_kind)
        status, shown, got = run_streams(wine, env, probe, out_kind, err_kind, work, timeout)
        mine = []
        want_status = (out_kind == "console") | (err_kind == "console") << 1
        if status != want_status:
            mine.append("status %r, expected %d (1: standard output is a console, 2: standard "
                        "error is one)" % (status, want_status))
        drawn = PROGRESS.search(CONTROL.sub("", shown.decode("utf-8", "replace")))
        if err_kind == "console" and not drawn:
            mine.append("no progress line on the console: %r" % shown[-300:])
        if err_kind != "console" and drawn:
            mine.append("a progress line though standard error is no console: %r" % shown[-300:])
        lines = [l for l in screen(shown) if l]
        want_lines = ["done"] if out_kind == "console" else []
        if lines != want_lines:
            mine.append("the terminal ends showing %r, expected %r" % (lines, want_lines))
        for which, kind in (("out", out_kind), ("err", err_kind)):
            if kind in ("file", "pipe"):
                want = b"done\r\n" if which == "out" else b""
                if got[which] != want:
                    mine.append("standard %s got %r, expected %r" % (
                        "output" if which == "out" else "error", got[which][:200], want))
        problems += report(name, mine)
    return problems


def check_units(wine, env, probe, folder, timeout):
    problems = []
    for name, chunks, want in UNIT_CASES:
        done = subprocess.run([wine, probe, "units"] + chunks, cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        calls = [[int(u, 16) for u in line.split()] for line in done.stdout.decode().splitlines()]
        mine = []
        if done.returncode != 0 or done.stderr:
            mine.append("status %d, standard error %r" % (done.returncode, done.stderr[:200]))
        units = [u for call in calls for u in call]
        if units != want:
            mine.append("the console got %s, expected %s" % (
                " ".join("%04x" % u for u in units[:40]), " ".join("%04x" % u for u in want[:40])))
        for number, call in enumerate(calls):
            if call and (0xD800 <= call[-1] <= 0xDBFF or 0xDC00 <= call[0] <= 0xDFFF):
                mine.append("WriteConsoleW call %d splits a surrogate pair: %04x ... %04x" % (
                    number, call[0], call[-1]))
        problems += report("console: " + name, mine)
    for name, chunks, want in BYTE_CASES:
        done = subprocess.run([wine, probe, "bytes"] + chunks, cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        mine = []
        if done.returncode != 0 or done.stderr:
            mine.append("status %d, standard error %r" % (done.returncode, done.stderr[:200]))
        if done.stdout != bytes.fromhex(want):
            mine.append("the pipe got %s, expected %s" % (done.stdout.hex(), want))
        problems += report("pipe: " + name, mine)
    return problems


def report(name, problems):
    print("%-6s %s" % ("ok" if not problems else "FAILED", name), flush=True)
    for p in problems:
        print("         " + p)
    return [name] if problems else []


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--probe", required=True, help="the built console_probe.exe")
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()
    probe = os.path.abspath(options.probe)
    work = tempfile.mkdtemp(prefix="streams-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        with runners_wine.wine_session() as (wine, env):
            failed = check_streams(wine, env, probe, work, options.timeout)
            failed += check_units(wine, env, probe, work, options.timeout)
        total = len(STREAM_CASES) + len(UNIT_CASES) + len(BYTE_CASES)
        print("%d passed, %d failed" % (total - len(failed), len(failed)))
        return 1 if failed else 0
    finally:
        remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
