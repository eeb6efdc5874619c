#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The pass fuzzer's seeds (corpus/pass), described once here.

    pass_seeds.py write --corpus DIR
        writes every seed below into DIR, and nothing else;
    pass_seeds.py check --replay EXE [--replay-small EXE] --corpus DIR
        checks that DIR holds exactly these seeds, byte for byte, and runs
        each through the replay builds of fuzz_pass.cpp (hosted sizes, and
        the 512-byte chunks of the small build) to see that each fault is
        reached and the run ends with the status it says.

A fault is scheduled on the n-th call of one kind (the third WriteAt, the
first Sync), so a call added elsewhere does not move it.  Layout of a seed:
see fuzz_pass.cpp.
"""
import argparse
import os
import subprocess
import sys

DEVICE_TABLE, DEVICE_INPUT, DEFAULT_TABLE, LONG_PATH = 1, 2, 4, 8
KINDS = {"None": 0, "Fail": 1, "ShortWrite": 2, "NothingStored": 3, "ShortRead": 4}
CALLS = {"OpenRead": 0, "OpenRewrite": 1, "Read": 2, "ReadAt": 3, "WriteAt": 4, "Size": 5,
         "Sync": 6, "Close": 7, "Touch": 8}
BIG = 3 * (256 << 10) + 100  # four spans of a lone hosted worker (16 chunks), the last one short
OVERSIZE = b"ab" + b"q" * 556 + b"cd"  # 560 bytes: "cd" lies past the 512 used


def seed(name, table=b"ab", size=1000, pattern=b"abc", flags=0, faults=(), path=None,
         status=None, small=None):
    """`faults`: (call kind, its ordinal, fault kind), each of which the
    hosted run must reach; `path`: (length, dot position) as the harness reads them;
    `status`: the hosted run's status; `small`: the 512-byte run's, when it
    is claimed."""
    return dict(name=name, table=table, size=size, pattern=pattern, flags=flags | (LONG_PATH if path else 0),
                faults=list(faults), path=path, status=status, small=small)


SEEDS = [
    seed("clean-run", table=b"abxx\x00\xff", size=BIG, pattern=b"abxy\x00\xffz", status=0),
    seed("default-table", flags=DEFAULT_TABLE, status=0),
    seed("device-input", flags=DEVICE_INPUT, size=10, pattern=b"ab", status=3),
    seed("device-table", flags=DEVICE_TABLE, table=b"abc", size=10, status=8),
    seed("empty-input", size=0, pattern=b"", status=4),
    seed("oversize-table", table=OVERSIZE, size=2000, pattern=b"abcdq", status=0),
    seed("full-medium", size=BIG, faults=[("WriteAt", 2, "NothingStored")], status=5),
    seed("read-fails", size=BIG, faults=[("ReadAt", 2, "Fail")], status=11),
    seed("size-fails-at-the-start", size=BIG, faults=[("Size", 2, "Fail")], status=11),
    seed("size-fails-before-a-write", size=BIG, faults=[("Size", 4, "Fail")], status=5),
    seed("sync-fails", faults=[("Sync", 1, "Fail")], status=5),
    seed("close-fails", faults=[("Close", 2, "Fail")], status=5),
    # "zz" holds no byte of the input: nothing is written, the time is set.
    seed("touch-fails", table=b"zz", faults=[("Touch", 1, "Fail")], status=5),
    # A short write is followed by one more for the rest of its chunk.
    seed("short-writes", size=BIG, faults=[("WriteAt", 1, "ShortWrite"), ("WriteAt", 3, "ShortWrite")],
         status=0),
    # A short read is completed by more reads; ShortRead halves a read.
    seed("short-reads", size=BIG, pattern=b"abcd",
         faults=[("Read", 1, "ShortRead"), ("ReadAt", 1, "ShortRead"), ("ReadAt", 3, "ShortRead")],
         status=0),
    seed("oversize-table-then-input-read-fault", table=OVERSIZE, size=BIG, pattern=b"abcd",
         faults=[("ReadAt", 2, "Fail")], status=11),
    # Paths near the path buffer (64 KiB hosted, 512 bytes small): a
    # path or default table path that does not fit is never opened (6).
    seed("path-fills-small-buffer", path=(511, 511), status=0, small=0),
    seed("path-past-small-buffer", path=(512, 512), status=0, small=6),
    seed("path-fills-large-buffer", path=(65535, 0), status=0, small=0),
    seed("default-path-no-room-for-extension", flags=DEFAULT_TABLE, path=(509, 509), status=0, small=6),
    seed("default-path-past-large-buffer", flags=DEFAULT_TABLE, path=(65540, 65535), status=6, small=0),
    seed("default-path-with-early-dot", flags=DEFAULT_TABLE, path=(65535, 10), status=0, small=0),
    # A leading dot starts no extension on POSIX, and does on DOS.
    seed("default-path-leading-dot", flags=DEFAULT_TABLE, path=(100, 0), status=0, small=0),
]


def encode(s):
    out = bytes([s["flags"], len(s["faults"])])
    for call, ordinal, kind in s["faults"]:
        out += bytes([CALLS[call], ordinal - 1, KINDS[kind]])
    if s["path"]:
        length, dot = s["path"]
        out += length.to_bytes(3, "little") + dot.to_bytes(2, "little")
    return (out + len(s["table"]).to_bytes(2, "little") + s["table"]
            + s["size"].to_bytes(3, "little") + s["pattern"])


def replay(exe, path):
    """The trace of one seed's run: [(fault kind, call kind, ordinal, reached)], status."""
    done = subprocess.run([exe, path], env=dict(os.environ, QUORVEX_FUZZ_TRACE="1"),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    if done.returncode != 0:
        raise AssertionError("the harness failed (status %d): %s" % (done.returncode, " | ".join(lines[-5:])))
    landed, status = [], None
    for line in lines:
        if line.startswith("fault "):
            head, _, reached = line.partition(": ")
            words = head.split()  # fault KIND on CALL N
            landed.append((words[1], words[3], int(words[4]), reached == "reached"))
        elif line.startswith("status "):
            status = int(line.split()[1])
    return landed, status


def check(opts):
    problems = []
    described = {s["name"] for s in SEEDS}
    for name in sorted(set(os.listdir(opts.corpus)) - described):
        problems.append("%s: a seed that is not described here" % name)
    for s in SEEDS:
        path = os.path.join(opts.corpus, s["name"])
        try:
            with open(path, "rb") as f:
                if f.read() != encode(s):
                    problems.append("%s: differs from its description (pass_seeds.py write)" % s["name"])
                    continue
        except OSError:
            problems.append("%s: missing" % s["name"])
            continue
        runs = [("hosted", opts.replay, s["status"], s["faults"])]
        if opts.replay_small:
            runs.append(("small", opts.replay_small, s["small"], []))
        for label, exe, status, faults in runs:
            try:
                landed, got = replay(exe, path)
            except AssertionError as e:
                problems.append("%s (%s): %s" % (s["name"], label, e))
                continue
            if status is not None and got != status:
                problems.append("%s (%s): status %r, expected %r" % (s["name"], label, got, status))
            if faults:
                want = sorted((kind, call, ordinal, True) for call, ordinal, kind in faults)
                if sorted(landed) != want:
                    problems.append("%s (%s): faults %s, expected each reached: %s" % (s["name"], label, landed, want))
        print("%-6s %s" % ("ok" if not any(p.startswith(s["name"] + " ") or p.startswith(s["name"] + ":")
                                         for p in problems) else "FAILED", s["name"]))
    for problem in problems:
        print("FAILED " + problem)
    return 1 if problems else 0


def write(opts):
    for name in os.listdir(opts.corpus):
        os.unlink(os.path.join(opts.corpus, name))
    for s in SEEDS:
        with open(os.path.join(opts.corpus, s["name"]), "wb") as f:
            f.write(encode(s))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["write", "check"])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--replay")
    parser.add_argument("--replay-small")
    opts = parser.parse_args()
    if opts.mode == "check" and not opts.replay:
        parser.error("check needs --replay")
    return write(opts) if opts.mode == "write" else check(opts)


if __name__ == "__main__":
    sys.exit(main())
