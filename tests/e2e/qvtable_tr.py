#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""qvtable reads its sets as GNU tr does, in the C locale, over random sets.

Each case is two sets S1 and S2 written of characters (dashes, brackets,
colons, stars, control and high bytes among them), ranges, the escapes
both know (\\n \\r \\t \\a \\b \\f \\v \\\\ \\- and octal ones of one to
three digits, past \\377 too), classes ([:alpha:] and the rest, and names
of none), equivalence classes [=c=], repeats [c*n] and [c*], and bracket
forms left open; half the cases build S1 and S2 side by side, so that a
[:lower:] faces an [:upper:] and a repeat a repeat.

qvtable's reading of the two is what the probe (read_set alone) prints.
tr's is its output for `tr S1 S2` over the 256 byte values in order.  Where
tr refuses the sets, the probe must refuse them too; where the probe reads
them, tr must map each byte as the reading says (SET2 stretched with its
last byte, as tr does), unless it refuses a SET2 shorter than SET1, which
qvtable refuses anyway.  Sets of more than 256 bytes, which a table cannot
hold, are left out.  Then `qvtable pairs` and `qvtable map` run on the same
sets: each must end with the status that the reading gives (a set that
cannot be read, sets of unequal length, a byte in two pairs, a map that
merges, splits or changes nothing) and else write the tables that do what
the reading says.  tr is run as a program only.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

from qvtest.not_run import skip

PLAIN = [c for c in range(1, 0x100) if c not in b"\\[]:=*"]
MARKS = b"[]:=*"
ESCAPES = [b"\\n", b"\\r", b"\\t", b"\\a", b"\\b", b"\\f", b"\\v", b"\\\\", b"\\-"]
CLASSES = [b"alnum", b"alpha", b"blank", b"cntrl", b"digit", b"graph", b"lower", b"print",
           b"punct", b"space", b"upper", b"xdigit"]
NO_CLASSES = [b"foo", b"ALPHA", b"", b"alpha ", b"\\141lpha"]
COUNTS = [b"", b"0", b"1", b"2", b"3", b"9", b"12", b"010", b"00", b"08", b"1x", b" 2", b"+3",
          b"-1"]
OPEN = [b"[:alpha", b"[=a", b"[x*2", b"[:", b"[=", b"[", b"[x*\\63]", b"[:*3]", b"[=*]x=]",
        b"[:*\\63]:]"]

# What qvtable ends with when the probe refuses a set.
READ_STATUS = {"bad-escape": 3, "lone-backslash": 3, "backwards": 3, "too-long": 5,
               "unknown-class": 18, "bad-equivalence": 18, "bad-count": 18,
               "fill-in-first": 19, "second-fill": 19, "class-in-second": 19,
               "equivalence-in-second": 19, "misaligned": 19}


def octal(rng):
    if rng.random() < 0.3:
        # Three octal digits past 377: two of them make the byte.
        return b"\\%d%d%d" % (rng.randint(4, 7), rng.randrange(8), rng.randrange(8)), {"wide"}
    digits = "%o" % rng.randrange(256)
    if rng.random() < 0.5:
        digits = digits.rjust(3, "0")
    return b"\\" + digits.encode(), set()


def item(rng):
    """One character or escape, as a bracket form holds it."""
    kind = rng.random()
    if kind < 0.6:
        return bytes([rng.choice(PLAIN)])
    if kind < 0.7:
        return bytes([rng.choice(MARKS)])
    if kind < 0.85:
        return rng.choice(ESCAPES)
    return octal(rng)[0]


def piece(rng):
    """A piece of a set, and the kinds of form it has."""
    kind = rng.random()
    if kind < 0.1:
        return b"-", set()
    if kind < 0.3:
        return bytes([rng.choice(PLAIN)]), set()
    if kind < 0.35:
        return bytes([rng.choice(MARKS)]), set()
    if kind < 0.45:
        return rng.choice(ESCAPES), set()
    if kind < 0.55:
        return octal(rng)
    if kind < 0.7:
        name = rng.choice(CLASSES) if rng.random() < 0.9 else rng.choice(NO_CLASSES)
        return b"[:" + name + b":]", {"class"}
    if kind < 0.78:
        inner = item(rng) if rng.random() < 0.9 else rng.choice([b"", b"ab"])
        return b"[=" + inner + b"=]", {"equivalence"}
    if kind < 0.93:
        count = rng.choice(COUNTS)
        return b"[" + item(rng) + b"*" + count + b"]", {"fill" if count in (b"", b"0", b"00")
                                                       else "repeat"}
    return rng.choice(OPEN), set()


def parallel_piece(rng):
    """Pieces of S1 and S2 that read to as many bytes, at the same place."""
    kind = rng.random()
    if kind < 0.3:
        one = rng.choice([b"[:lower:]", b"[:upper:]"])
        two = rng.choice([b"[:lower:]", b"[:upper:]"])
        return one, two, {"class"}
    if kind < 0.45:
        c = rng.choice([b"[:digit:]", b"[:blank:]", b"[:xdigit:]", b"[:space:]"])
        return c, b"[" + item(rng) + b"*%d]" % {b"[:digit:]": 10, b"[:blank:]": 2,
                                                 b"[:xdigit:]": 22, b"[:space:]": 6}[c], {"class"}
    if kind < 0.6:
        return b"[=" + item(rng) + b"=]", item(rng), {"equivalence"}
    if kind < 0.75:
        n = rng.randint(1, 9)
        return b"[" + item(rng) + b"*%d]" % n, b"[" + item(rng) + b"*0%o]" % n, {"repeat"}
    one, kinds = piece(rng)
    two, more = piece(rng)
    return one, two, kinds | more


def random_sets(rng):
    kinds = set()
    if rng.random() < 0.5:
        ones, twos = [], []
        for _ in range(rng.randint(1, 6)):
            text, more = piece(rng)
            ones.append(text)
            kinds |= more
        for _ in range(rng.randint(1, 6)):
            text, more = piece(rng)
            twos.append(text)
            kinds |= more
        return b"".join(ones), b"".join(twos), kinds
    ones, twos = [], []
    for _ in range(rng.randint(1, 5)):
        one, two, more = parallel_piece(rng)
        ones.append(one)
        twos.append(two)
        kinds |= more
    if rng.random() < 0.3:
        twos.insert(rng.randrange(len(twos) + 1), b"[" + item(rng) + b"*]")
        kinds.add("fill")
    return b"".join(ones), b"".join(twos), kinds


def run(args, **extra):
    return subprocess.run(args, stdin=extra.pop("stdin", subprocess.DEVNULL),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30, **extra)


def tr_mapping(tr, env, one, two):
    """tr's map of the 256 byte values, or None when it refuses the sets."""
    done = subprocess.run([tr, "--", one, two], env=env, input=bytes(range(256)),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return done.stdout if done.returncode == 0 else None


def probe_reading(probe, one, two):
    """((SET1's bytes, where its [:lower:] and [:upper:] start), the same
    of SET2), or the name of the failure."""
    done = run([probe, one, two])
    lines = done.stdout.decode().split("\n")
    if done.returncode == 0:
        return tuple((bytes.fromhex(lines[k]), {int(n) for n in lines[k + 1].split()})
                     for k in (0, 2))
    if done.returncode == 1:
        return lines[0].split(" ")[1]
    raise RuntimeError("probe: status %d, %r" % (done.returncode, done.stderr))


def as_tr_maps(one, two):
    """What tr makes of the sets read as `one` and `two`: SET2 stretched
    with its last byte, and each byte of SET1 made the byte of SET2 at the
    same place, the last place deciding; but a [:lower:] or [:upper:] of
    SET2 takes on its class of SET1 at once, and one facing a class of its
    own kind maps only its first byte (to itself), as tr does."""
    (first, _), (second, cases) = one, two
    if first and not second:
        return None  # tr refuses an empty SET2
    if len(second) < len(first):
        second = second + second[-1:] * (len(first) - len(second))
    to = list(range(256))
    i = 0
    while i < len(first):
        if i in cases:
            whole = 26 if first[i] != second[i] else 1
            for k in range(whole):
                to[first[i + k]] = second[i + k]
            i += 26
            continue
        to[first[i]] = second[i]
        i += 1
    return bytes(to)


def expected(one, two, command):
    """The status qvtable's command ends with on the sets as read."""
    if len(one) != len(two) or not one:
        return 4
    if command == "pairs":
        pair_of = {}
        for i, pair in enumerate(zip(one, two)):
            for b in set(pair):
                if pair_of.setdefault(b, i) != i:
                    return 17
        return 0
    target = {}
    for a, b in zip(one, two):
        if target.setdefault(a, b) != b:
            return 12
    if len(set(target.values())) != len(target):
        return 11
    return 15 if all(a == b for a, b in target.items()) else 0


def table_map(path):
    """What each byte becomes under the table at `path` (first pair decides)."""
    with open(path, "rb") as f:
        data = f.read()
    to = list(range(256))
    decided = set()
    for a, b in zip(data[0::2], data[1::2]):
        for x, y in ((a, b), (b, a)):
            if x not in decided:
                decided.add(x)
                to[x] = y
    return to


def check_commands(qvtable, work, one, two, reading, theirs):
    """Problems of `qvtable pairs` and `qvtable map` on the sets: each
    table must do what the reading says, and to each byte of SET1 what tr
    does."""
    problems = []
    written = 0
    for command in ("pairs", "map"):
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        out = os.path.join(work, "t.cxm")
        done = run([qvtable, command, out, one, two])
        if isinstance(reading, str):
            want = READ_STATUS[reading]
        else:
            want = expected(reading[0][0], reading[1][0], command)
        if done.returncode != want:
            problems.append("%s: status %d, expected %d (%r)" % (
                command, done.returncode, want, done.stderr))
            continue
        if want != 0:
            if os.listdir(work):
                problems.append("%s: status %d left %r" % (command, want, os.listdir(work)))
            continue
        written += 1
        first_bytes, second_bytes = reading[0][0], reading[1][0]
        if command == "pairs":
            with open(out, "rb") as f:
                table = f.read()
            pairs = bytes(b for pair in zip(first_bytes, second_bytes) for b in pair)
            if table != pairs:
                problems.append("pairs: wrote %r, expected %r" % (table, pairs))
            made = table_map(out)
        else:
            first = table_map(out)
            second = os.path.join(work, "t-2.cxm")
            then = table_map(second) if os.path.exists(second) else list(range(256))
            made = [then[first[b]] for b in range(256)]
            for a, b in zip(first_bytes, second_bytes):
                if made[a] != b:
                    problems.append("map: %#x becomes %#x, expected %#x" % (a, made[a], b))
                    break
        for a in set(first_bytes) if theirs is not None else ():
            if made[a] != theirs[a]:
                problems.append("%s: %#x becomes %#x, tr makes it %#x" % (
                    command, a, made[a], theirs[a]))
                break
    return problems, written


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qvtable", required=True)
    parser.add_argument("--probe", required=True, help="qvtable_sets_probe")
    parser.add_argument("--count", type=int, default=1500)
    parser.add_argument("--seed", type=int, default=29)
    options = parser.parse_args()
    tr = shutil.which("tr")
    version = run([tr, "--version"]).stdout if tr else b""
    if b"GNU" not in version:
        skip("GNU tr not found (Debian: coreutils)")
    env = dict(os.environ, LC_ALL="C")
    rng = random.Random(options.seed)
    compared = refused = too_long = failed = tables = 0
    read_with = {k: 0 for k in ("class", "equivalence", "repeat", "fill", "wide")}
    with tempfile.TemporaryDirectory(prefix="qvtable-tr-") as work:
        for _ in range(options.count):
            one, two, kinds = random_sets(rng)
            reading = probe_reading(options.probe, one, two)
            theirs = tr_mapping(tr, env, one, two)
            problems = []
            if reading == "too-long":
                too_long += 1
            elif isinstance(reading, str):
                if theirs is not None:
                    problems.append("the probe refuses them (%s), tr reads them" % reading)
                else:
                    refused += 1
            elif theirs is None:
                if len(reading[1][0]) < len(reading[0][0]):
                    refused += 1  # tr refuses some shorter SET2s; qvtable all
                else:
                    problems.append("tr refuses them, the probe reads %r" % (reading,))
            else:
                mine = as_tr_maps(*reading)
                if mine != theirs:
                    problems.append("the probe reads %r, which maps %r; tr maps %r" % (
                        reading, mine and [(a, b) for a, b in enumerate(mine) if a != b],
                        [(a, b) for a, b in enumerate(theirs) if a != b]))
                else:
                    compared += 1
                    for k in kinds:
                        read_with[k] += 1
            more, written = check_commands(options.qvtable, work, one, two, reading, theirs)
            problems += more
            tables += written
            if problems:
                failed += 1
                print("FAILED SET1 %r SET2 %r:" % (one, two))
                for p in problems:
                    print("    " + p)
    print("%d pairs of sets read alike (%s), %d refused by both, %d too long; "
          "%d tables written by pairs and map; %d failed" % (
              compared, ", ".join("%d with %s" % (n, k) for k, n in sorted(read_with.items())),
              refused, too_long, tables, failed))
    few = [k for k, n in read_with.items() if n < options.count // 100]
    if few:
        print("too few sets read alike with: %s" % ", ".join(few))
    return 1 if failed or few or compared < options.count // 4 or tables < options.count // 20 else 0


if __name__ == "__main__":
    sys.exit(main())
