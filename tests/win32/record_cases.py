#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows layer's record of a cut run under Wine, through record_probe
(plat_record_read, plat_record_write, plat_record_remove on an input opened
for rewriting).

Wine over a Linux folder reports no named streams, so the record is the
file beside the input, IN.quorvex-resume: two slots 4 KiB apart, each
[length, sequence number, bytes, CRC-32], little-endian.  The cases lay out
such files by hand (both slots, a torn or cut slot, a sequence number that
wrapped) and check what a read gives and which slot a write takes; they
check the slots the layer writes, that nothing is made by a read, removal,
a record too large for a slot or a buffer, and a folder that takes no new
file (a read-only mount, the input itself writable: "nowhere", nothing
written).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layer_cases import report  # noqa: E402 (beside this file)
from qvtest import as_root, runners_wine
from qvtest.case_files import remove_tree
from qvtest.not_run import part_not_run

SLOT = 4096
RECORD = "in.dat.quorvex-resume"


def slot(sequence, data, torn=None):
    """One slot's bytes; `torn`: "bytes" (one byte of the record flipped),
    "length" (a length past the slot), "cut" (the checksum missing)."""
    head = struct.pack("<II", 0xFFFFFFFF if torn == "length" else len(data), sequence)
    body = head + data
    whole = body + struct.pack("<I", zlib.crc32(head + data))
    if torn == "bytes":
        whole = whole[:8] + bytes([whole[8] ^ 0x40]) + whole[9:]
    if torn == "cut":
        whole = whole[:-4]
    return whole


def layout(first, second=None):
    """A record file of slot 0 and, when given, slot 1."""
    if second is None:
        return first
    return first + bytes(SLOT - len(first)) + second


def slots_of(data):
    """The valid slots of a record file: [(sequence, bytes) or None] * 2."""
    found = []
    for k in range(2):
        at = data[k * SLOT:(k + 1) * SLOT]
        valid = None
        if len(at) >= 12:
            length, sequence = struct.unpack_from("<II", at)
            if length <= SLOT - 12 and len(at) >= 12 + length:
                crc, = struct.unpack_from("<I", at, 8 + length)
                if crc == zlib.crc32(at[:8 + length]):
                    valid = (sequence, at[8:8 + length])
        found.append(valid)
    return found


# name, the record file laid out first (None: none), the probe's steps, the
# lines it must print, the valid slots afterwards (None: no record file).
CASES = [
    ("none there: a read finds none and makes nothing, removal finds none left",
     None, ["s", "r", "x", "r"], ["streams 0", "read 0 ", "remove 1", "read 0 "], None),
    ("the first writes fill slot 0, then slot 1; a read gives the newest",
     None, ["w:first", "r", "w:second", "r", "c", "r"],
     ["write kept", "read 5 first", "write kept", "read 6 second", "reopened",
      "read 6 second"], [(1, b"first"), (2, b"second")]),
    ("a later run reads the newest and writes over the older slot",
     layout(slot(1, b"first"), slot(2, b"second")), ["r", "w:third", "r"],
     ["read 6 second", "write kept", "read 5 third"], [(3, b"third"), (2, b"second")]),
    ("the newest in slot 0, the older in slot 1",
     layout(slot(7, b"newer"), slot(6, b"older")), ["r", "w:next"],
     ["read 5 newer", "write kept"], [(7, b"newer"), (8, b"next")]),
    ("a torn newest slot falls back to the other, and the next write takes the torn one",
     layout(slot(1, b"old"), slot(2, b"new", "bytes")), ["r", "w:again", "r"],
     ["read 3 old", "write kept", "read 5 again"], [(1, b"old"), (2, b"again")]),
    ("a slot whose length runs past it falls back to the other",
     layout(slot(4, b"kept", "length"), slot(3, b"old")), ["r"], ["read 3 old"],
     [None, (3, b"old")]),
    ("a slot cut off at the file's end falls back to the other",
     layout(slot(1, b"old"), slot(2, b"new", "cut")), ["r"], ["read 3 old"],
     [(1, b"old"), None]),
    ("slot 0 alone, the file ending with it",
     slot(5, b"only"), ["r", "w:more", "r"], ["read 4 only", "write kept", "read 4 more"],
     [(5, b"only"), (6, b"more")]),
    ("a sequence number that wrapped is still the newer",
     layout(slot(0xFFFFFFFF, b"before"), slot(0, b"after")), ["r", "w:next"],
     ["read 5 after", "write kept"], [(1, b"next"), (0, b"after")]),
    ("both slots torn: none, and a write starts again at slot 0",
     layout(slot(1, b"a", "bytes"), slot(2, b"b", "bytes")), ["r", "w:fresh", "r"],
     ["read 0 ", "write kept", "read 5 fresh"], [(1, b"fresh"), None]),
    ("removal leaves no record; a read then finds none",
     None, ["w:gone", "x", "r", "x"], ["write kept", "remove 1", "read 0 ", "remove 1"], None),
    ("a record larger than a slot is refused and nothing is made",
     None, ["big", "r"], ["write failed *", "read 0 "], None),
    ("a record larger than the reader's buffer is not handed over cut",
     layout(slot(1, b"hello")), ["r:4", "r:5"], ["read -1 *", "read 5 hello"],
     [(1, b"hello"), None]),
]


def matches(lines, want):
    return len(lines) == len(want) and all(
        w == line or (w.endswith("*") and line.startswith(w[:-1]) and len(line) > len(w) - 1)
        for line, w in zip(lines, want))


def check_case(wine, env, probe, work, case, timeout):
    name, laid, steps, want, after = case
    folder = tempfile.mkdtemp(dir=work)
    with open(os.path.join(folder, "in.dat"), "wb") as f:
        f.write(b"abc")
    if laid is not None:
        with open(os.path.join(folder, RECORD), "wb") as f:
            f.write(laid)
    done = subprocess.run([wine, probe, "in.dat"] + steps, cwd=folder, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    lines = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")[:-1]
    problems = []
    if done.returncode != 0 or not matches(lines, want) or done.stderr:
        problems.append("status %d, printed %r, standard error %r; expected %r" % (
            done.returncode, lines, done.stderr[:200], want))
    record = os.path.join(folder, RECORD)
    if after is None and os.path.exists(record):
        problems.append("%s is there afterwards" % RECORD)
    elif after is not None:
        if not os.path.exists(record):
            problems.append("no %s afterwards" % RECORD)
        else:
            with open(record, "rb") as f:
                found = slots_of(f.read())
            if found != after:
                problems.append("the slots hold %r, expected %r" % (found, after))
    with open(os.path.join(folder, "in.dat"), "rb") as f:
        if f.read() != b"abc":
            problems.append("the input was changed")
    remove_tree(folder)
    return report(name, problems)


def check_nowhere(probe, work, timeout):
    """The folder mounted read-only, the input bound over it writable: a
    write says "nowhere" and makes nothing.  In a mount namespace, with a
    Wine server of its own (runners_wine.run_in_own_wine)."""
    name = "a folder that takes no new file: nowhere, nothing written"
    prefix = as_root.as_root_prefix()
    if prefix is None or shutil.which("unshare") is None:
        problems = part_not_run("%s: not run, no mount namespace can be made here" % name)
        return report(name, problems) if problems else []
    if not prefix:
        prefix = ["unshare", "--mount", "--propagation", "private"]
    folder = tempfile.mkdtemp(dir=work)
    own = tempfile.mkdtemp(dir=work)
    for where in (folder, own):
        with open(os.path.join(where, "in.dat"), "wb") as f:
            f.write(b"abc")
    mounts = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && '
              'mount --bind "$2/in.dat" "$1/in.dat" || exit 125; shift 2; exec "$@"')
    prefix = prefix + ["sh", "-c", mounts, "sh", folder, own]
    out, status, err = runners_wine.run_in_own_wine(
        prefix, runners_wine.wine_command(), runners_wine.wine_env(),
        [probe, "in.dat", "w:x", "r"], folder, timeout)
    lines = out.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")[:-1]
    problems = []
    if status != 0 or lines != ["write nowhere", "read 0 "]:
        problems.append("status %r, printed %r, standard error %r" % (status, lines, err[-300:]))
    made = [n for n in os.listdir(folder) + os.listdir(own) if n != "in.dat"]
    if made:
        problems.append("files made: %s" % ", ".join(made))
    remove_tree(folder)
    remove_tree(own)
    return report(name, problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--probe", required=True, help="the built record_probe.exe")
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()
    probe = os.path.abspath(options.probe)
    work = tempfile.mkdtemp(prefix="record-", dir=os.environ.get("QUORVEX_E2E_TMP"))
    try:
        failed = []
        with runners_wine.wine_session() as (wine, env):
            for case in CASES:
                failed += check_case(wine, env, probe, work, case, options.timeout)
        failed += check_nowhere(probe, work, options.timeout)
        print("%d failed" % len(failed))
        return 1 if failed else 0
    finally:
        remove_tree(work)


if __name__ == "__main__":
    sys.exit(main())
