#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""QUORVEX.EXE on FreeDOS under QEMU: the shared case table and DOS-only cases.

  freedos_cases.py --exe QUORVEX.EXE --suite e2e    tests/e2e/cases.json
  freedos_cases.py --exe QUORVEX.EXE --suite dos    the cases below
  freedos_cases.py ... --launcher CLOSE1.COM --errto ERRTO.COM --keyat KEYAT.COM
                                                  (dos suite; --only TEXT: only
                                                  the machine cases so named)

The dos suite runs on two FAT16 disks, of 2 KiB and of 16 KiB clusters, one
boot each: the FAT attributes (read-only: status 3 and the file unchanged;
hidden, system: the run works), files that end inside a cluster and exactly
on one, across several chunks, the DOS help flag, and the tool started with
its standard output closed (CLOSE1.COM), where its text must go nowhere;
on the first disk also character devices as the table, the reason line on
standard error (ERRTO.COM brings it back), and the time and archive
attribute a file gets when nothing in it changes, against a written one.

Then one boot per machine: Ctrl-C and Ctrl-Break typed through QEMU's
monitor while a 16 MiB file is rewritten (BREAK ON and OFF, standard error
on the console or on a file, a Ctrl-C behind another key), at a table
typed at CON (and a Ctrl-Z after text there), and at the tool's first DOS
call (KEYAT.COM, built from keyat.S); critical errors: a write-protected
diskette, with DIR of C: and of the diskette afterwards, an empty drive,
and disk errors injected by QEMU's blkdebug driver into one chunk's write,
one chunk's read, the table's read and, under DOS 2.11, the close; and
standard error on AUX, whose serial port must see no progress line.  The
cases of keys and critical errors run with FreeDOS reporting DOS 2.11 as
well.  Every boot has a time limit, so a prompt or a hang fails.

Without QUORVEX_FREEDOS_IMAGE, QEMU or mtools the test reports itself as
skipped (77); under CI=true it fails instead.
"""
import argparse
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from qvtest import freedos_machine as machine
from qvtest import texts

BANNER = texts.BANNER
USAGE = [line.format(name="QUORVEX") for line in texts.USAGE]
PATTERN = b"abcdefghij\x00\xff"
CHUNK = 32768
OLD = 978307200  # 2001-01-01 00:00 UTC: a time no run of today leaves
# What the DOS layer says after a critical error on a disk, as the kernel
# maps the BIOS's failure (the emulator decides which one it reports).
DISK_ERRORS = ["write-protected", "drive not ready", "data error (CRC)", "seek error",
               "unknown media type", "sector not found", "write fault", "read fault",
               "general failure"]


def swapped_ab(data):
    """The "ab" table's rule, written directly: a and b trade places."""
    return data.translate(bytes.maketrans(b"ab", b"ba"))


def pattern(size):
    return (PATTERN * (size // len(PATTERN) + 1))[:size]


def done(data):
    return [texts.DONE % (data.count(b"a") + data.count(b"b"))]


def case(name, files, command, lines, status, after=None, **more):
    """One case: `command` runs in the case's folder; `lines` is what it
    prints after the banner (None: nothing at all); `after` the files that
    change ({} none).  More: "attributes" ({name: "+r"}), "stamp" (IN.DAT
    gets an old time and no archive attribute, which are checked after the
    boot), "reason" (its line on standard error, through ERRTO.COM; None:
    nothing there; absent: not looked at)."""
    return dict(more, name=name, files=files, command=command, lines=lines, status=status,
                after=after or {})


def cases(cluster):
    table = {"T.CXM": b"ab"}
    listed = []
    for name, size in (("one cluster exactly", cluster), ("inside a cluster", 3 * cluster + 700),
                       ("two chunks exactly", 2 * CHUNK), ("a chunk and a cluster and a byte",
                                                           CHUNK + cluster + 1)):
        data = pattern(size)
        listed.append(case("file of %d bytes: %s" % (size, name), dict(table, **{"IN.DAT": data}),
                           "\\QUORVEX IN.DAT T.CXM", done(data), 0, {"IN.DAT": swapped_ab(data)}))
    small = pattern(5000)
    with_small = dict(table, **{"IN.DAT": small})
    listed += [
        case("read-only attribute: status 3, file unchanged", with_small, "\\QUORVEX.EXE IN.DAT T.CXM",
             ["Can't open the input file for writing."], 3, attributes={"IN.DAT": "+r"},
             reason="quorvex: IN.DAT: read-only", stderr=True),
        case("hidden attribute: the run works", with_small, "\\QUORVEX IN.DAT T.CXM", done(small), 0,
             {"IN.DAT": swapped_ab(small)}, attributes={"IN.DAT": "+h"}),
        case("system attribute: the run works", with_small, "\\QUORVEX IN.DAT T.CXM", done(small), 0,
             {"IN.DAT": swapped_ab(small)}, attributes={"IN.DAT": "+s"}),
        case("/? alone prints the usage", {}, "\\QUORVEX /?", ["@usage", texts.HELP_TABLES], 0),
        case("/? beside a table is a file name", dict(table), "\\QUORVEX /? T.CXM",
             ["Can't open the input file for writing."], 3),
        case("standard output closed: the file holds none of the text", with_small,
             "\\CLOSE1 IN.DAT T.CXM", None, 0, {"IN.DAT": swapped_ab(small)}),
        case("standard output closed, empty input: it stays empty", dict(table, **{"IN.DAT": b""}),
             "\\CLOSE1 IN.DAT T.CXM", None, 4),
        case("standard output closed, missing table: no file made", {"IN.DAT": small},
             "\\CLOSE1 IN.DAT NONE.CXM", None, 6),
    ]
    if cluster != 2048:
        return listed
    # Once: what does not depend on the cluster size.
    for device in ("NUL", "AUX", "PRN", "CLOCK$"):
        listed.append(case("%s as the table reads as empty" % device, {"IN.DAT": small},
                           "\\QUORVEX.EXE IN.DAT " + device, ["The table file is empty, dude."], 9,
                           reason=None, stderr=True))
    unchanged = pattern(3 * CHUNK).replace(b"a", b"c").replace(b"b", b"d")
    listed += [
        case("a device as the input", dict(table), "\\QUORVEX.EXE NUL T.CXM",
             ["Can't open the input file for writing."], 3, reason="quorvex: NUL: is a device",
             stderr=True),
        case("input in a missing folder", dict(table), "\\QUORVEX.EXE NONE\\IN.DAT T.CXM",
             ["Can't open the input file for writing."], 3,
             reason="quorvex: NONE\\IN.DAT: path not found", stderr=True),
        case("a folder as the table", {"IN.DAT": small, "SUB/X.DAT": b"x"}, "\\QUORVEX.EXE IN.DAT SUB",
             ["Unable to open the table file: SUB"], 6, reason="quorvex: SUB: is a directory",
             stderr=True),
        case("written: a new time and the archive attribute", with_small, "\\QUORVEX.EXE IN.DAT T.CXM",
             done(small), 0, {"IN.DAT": swapped_ab(small)}, reason=None, stderr=True, stamp=True),
        case("nothing changes: no write, the same new time and archive attribute",
             {"IN.DAT": unchanged, "T.CXM": b"ab"}, "\\QUORVEX.EXE IN.DAT T.CXM",
             ["Done, 0 character(s) has been swapped."], 0, reason=None, stderr=True, stamp=True),
    ]
    return listed


def expected_output(lines):
    if lines is None:  # standard output closed: nothing reaches the redirection
        return b""
    out = []
    for line in BANNER + lines:
        out += USAGE if line == "@usage" else [line]
    return b"".join(l.encode("latin-1") + b"\r\n" for l in out)


def expected_reason(line):
    return b"" if line is None else line.encode("latin-1") + b"\r\n"


def report(name, problems):
    print("%-6s %s" % ("ok" if not problems else "FAILED", name))
    for p in problems:
        print("         " + p)
    return bool(problems)


def check_run(listed_case, result, before, now, prefix=""):
    """What a case printed, its status, its reason line and its files."""
    out, got = result[:2]
    problems = []
    if out != expected_output(listed_case["lines"]):
        problems.append("printed %r, expected %r" % (out[:200], expected_output(listed_case["lines"])))
    if got != listed_case["status"]:
        problems.append("status %r, expected %r" % (got, listed_case["status"]))
    if "reason" in listed_case:
        wanted = listed_case["reason"]
        accepted = wanted if isinstance(wanted, list) else [wanted]
        if result[2] not in [expected_reason(w) for w in accepted]:
            problems.append("wrote %r to standard error, expected %r" % (
                result[2], expected_reason(accepted[0])))
    expected = dict(before, **listed_case["after"])
    for rel in sorted(set(expected) | set(now)):
        if expected.get(rel) != now.get(rel):
            problems.append("file %s%s holds %r (%s bytes), expected %s bytes" % (
                prefix, rel, (now.get(rel) or b"")[-60:], len(now.get(rel) or b""),
                len(expected.get(rel) or b"")))
    return problems


def run_disk_suite(program, launchers, timeout):
    failed = total = 0
    for cluster in (2048, 16384):
        listed = cases(cluster)
        files = {"QUORVEX.EXE": program, "CLOSE1.COM": launchers["close1"]}
        attributes, stamps, steps, stamped = {}, {}, [], []
        for number, c in enumerate(listed, 1):
            folder = "C%03d" % number
            files.update({folder + "/" + n: d for n, d in c["files"].items()})
            attributes.update({folder + "/" + n: a for n, a in c.get("attributes", {}).items()})
            if c.get("stamp"):
                stamps[folder + "/IN.DAT"] = OLD
                attributes[folder + "/IN.DAT"] = "-a"
                stamped.append(folder)
            steps.append({"dir": "\\" + folder, "command": c["command"], "stderr": c.get("stderr")})
        entries = {}
        inspect = lambda disk: entries.update({f: machine.entries(disk, f)["IN.DAT"] for f in stamped})
        with tempfile.TemporaryDirectory(prefix="freedos-", dir=os.environ.get("QUORVEX_E2E_TMP")) as work:
            results, now = machine.run_steps(
                work, files, steps, timeout, cluster // 1024, attributes,
                ["C%03d" % n for n in range(1, len(listed) + 1)], errto=launchers["errto"],
                stamps=stamps, inspect=inspect)
        written = None
        for number, (c, result) in enumerate(zip(listed, results), 1):
            folder = "C%03d/" % number
            mine = {r[len(folder):]: d for r, d in now.items() if r.startswith(folder)}
            problems = check_run(c, result, c["files"], mine, folder)
            if c.get("stamp"):
                # A written file and one that nothing changed end alike:
                # the archive attribute and a time of this boot.
                flags, stamp = entries.get(folder[:-1], ("", "2001-01-01 00:00"))
                when = time.mktime(time.strptime(stamp, "%Y-%m-%d %H:%M"))
                written = written or when
                if "A" not in flags or abs(when - written) > 300 or when < OLD + 86400:
                    problems.append("IN.DAT has attributes %r and time %s; expected A and the "
                                    "written file's time" % (flags, stamp))
            failed += report("%d KiB clusters: %s" % (cluster // 1024, c["name"]), problems)
            total += 1
    return failed, total


# --- machines of their own --------------------------------------------------

SIGNAL = bytes([0xB0, 0x47, 0xE6, 0xE9, 0xCD, 0x20])  # mov al,'G'; out 0e9h,al; int 20h
BIG = 16 * 1024 * 1024


def key_while_running(key, delay=1.0, config=()):
    """A machine that types `key` through the QEMU monitor `delay` seconds
    after SIGNAL.COM ran, i.e. after the tool started.  `key` may be a list
    of keys, typed one after the other, or a list of such lists: the n-th
    for the n-th time SIGNAL.COM runs."""
    presses = [key] if isinstance(key, str) else list(key)
    if all(isinstance(k, str) for k in presses):
        presses = [presses]

    def make(disk):
        work = os.path.dirname(disk)
        signal, monitor = os.path.join(work, "signal.out"), os.path.join(work, "monitor.sock")

        def during(process, timeout):
            end = time.monotonic() + timeout
            for number, keys in enumerate(presses, 1):
                while time.monotonic() < end and process.poll() is None:
                    if os.path.exists(signal) and open(signal, "rb").read().count(b"G") >= number:
                        break
                    time.sleep(0.02)
                else:
                    return
                time.sleep(delay)
                try:
                    with socket.socket(socket.AF_UNIX) as s:
                        s.connect(monitor)
                        for one in keys:
                            s.sendall(("sendkey %s\n" % one).encode())
                            time.sleep(0.15)
                        time.sleep(0.2)
                except OSError:
                    return  # the machine has ended: the case's checks tell
        return {"args": ["-device", "isa-debugcon,iobase=0xe9,chardev=signal",
                         "-chardev", "file,id=signal,path=" + signal,
                         "-monitor", "unix:%s,server=on,wait=off" % monitor], "during": during,
                "config": list(config)}
    return make


def diskette_b(files, readonly, config=()):
    """A machine with a 1.44 MB diskette in B: holding `files` (None: the
    drive is empty), write-protected when `readonly`."""
    def make(disk):
        if files is None:
            return {"args": ["-drive", "if=floppy,index=1"], "config": list(config)}
        image = os.path.join(os.path.dirname(disk), "b.img")
        machine._run([machine._mkfs(), "-C", image, "1440"])
        for name, data in files.items():
            staging = image + ".put"
            with open(staging, "wb") as f:
                f.write(data)
            machine._run(["mcopy", "-i", image, staging, "::/" + name])
        drive = "file=%s,format=raw,if=floppy,index=1" % image + (",readonly=on" if readonly else "")
        return {"args": ["-drive", drive], "config": list(config)}
    return make


def file_sector(disk, rel, offset):
    """The sector of the hard disk image that holds byte `offset` of a file."""
    with open(disk, "rb") as f:
        f.seek(machine.PART_OFFSET)
        boot = f.read(512)
    per_sector, per_cluster, reserved, fats, roots = struct.unpack_from("<HBHBH", boot, 11)
    fat_sectors = struct.unpack_from("<H", boot, 22)[0]
    chain = machine._run(["mshowfat", "-i", machine._target(disk), "::/" + rel]).stdout.decode()
    clusters = []
    for first, last in re.findall(r"<(\d+)(?:-(\d+))?>", chain):
        clusters += range(int(first), int(last or first) + 1)
    cluster_bytes = per_sector * per_cluster
    data_start = reserved + fats * fat_sectors + roots * 32 // per_sector
    return (machine.PART_OFFSET // 512 + data_start + (clusters[offset // cluster_bytes] - 2) * per_cluster
            + offset % cluster_bytes // per_sector)


def injected_errors(errors, config=()):
    """A machine whose C: goes through blkdebug: each (file, offset, "read"
    or "write") fails with EIO at that byte's sector.  The rules take
    effect with the boot's first write, the batch's first redirection."""
    def make(disk):
        rules = os.path.join(os.path.dirname(disk), "blkdebug.cfg")
        with open(rules, "w") as f:
            for rel, offset, kind in errors:
                f.write('[inject-error]\nevent = "pwritev"\nerrno = "5"\nsector = "%d"\n'
                        'iotype = "%s"\n\n' % (file_sector(disk, rel, offset), kind))
        return {"disk": "driver=blkdebug,config=%s,image.driver=file,image.filename=%s" % (rules, disk),
                "config": list(config)}
    return make


def interrupted(data, command, before, key, stderr, config=()):
    """A Ctrl-C case: status 12, the line with the byte count N, the file
    rewritten exactly up to N and original after it.  `key` may be a list
    of keys typed one after the other."""
    keys = " then ".join([key] if isinstance(key, str) else key)
    name = "%s typed, %s, standard error %s%s" % (keys, " ".join(before),
                                                  "on a file" if stderr else "on the console",
                                                  "".join(", " + line for line in config))
    return {"name": name, "files": {"IN.DAT": data, "T.CXM": b"ab", "/SIGNAL.COM": SIGNAL},
            "steps": [{"command": command, "before": before + ["\\SIGNAL.COM"], "stderr": stderr}],
            "machine": key_while_running(key, config=config), "check": "interrupted"}


def serial_port(config=()):
    """A machine whose first serial port (COM1, AUX) writes to serial.out
    beside the disk, read back after the boot."""
    def make(disk):
        path = os.path.join(os.path.dirname(disk), "serial.out")
        return {"args": ["-serial", "file:" + path], "config": list(config)}
    return make


def listing(name, command, names):
    """A DOS command step whose output must name each of `names` (NAME.EXT
    as DIR shows it, "NAME EXT") and hold no critical-error prompt."""
    return {"name": name, "command": command, "listing": names}


def check_listing(step, result):
    out, status = result[:2]
    problems = []
    if status is None:
        problems.append("the batch did not go on past it (no status)")
    for entry in step["listing"]:
        base, ext = entry.split(".")
        if not re.search(rb"\b%s\s+%s\b" % (base.encode(), ext.encode()), out):
            problems.append("printed %r, which does not list %s" % (out[-300:], entry))
    for prompt in (b"Abort", b"Retry", b"Fail", b"Bad FAT", b"critical"):
        if prompt.lower() in out.lower():
            problems.append("printed %r, a critical error's text" % out[-300:])
            break
    return problems


def machine_cases():
    data = pattern(BIG)
    four = pattern(4 * CHUNK)
    listed = [
        interrupted(data, "\\QUORVEX IN.DAT T.CXM", ["BREAK ON"], "ctrl-c", False),
        interrupted(data, "\\QUORVEX.EXE IN.DAT T.CXM", ["BREAK OFF"], "ctrl-c", True),
        interrupted(data, "\\QUORVEX.EXE IN.DAT T.CXM", ["BREAK OFF"], "ctrl-pause", True),
    ]
    on_b = {"IN.DAT": four, "T.CXM": b"ab", "X.CXM": b"xy"}
    for name, config in (("write-protected diskette", []),
                         ("write-protected diskette, DOS 2.11", ["VERSION=2.11"])):
        # A file that nothing changes gets a new time, which fails at the
        # close.  DOS must be sound after either failure: a DIR of C: and
        # of the diskette then neither hangs at a critical-error prompt
        # nor reports one.
        listed.append({"name": name, "files": {}, "b": on_b, "machine": diskette_b(on_b, True, config),
                       "steps": [case("input on it: status 5", {}, "\\QUORVEX.EXE B:\\IN.DAT B:\\T.CXM",
                                      ["Failed to overwrite the input file."], 5,
                                      # No record of the run fits there either.
                                      reason="quorvex: B:\\IN.DAT: no record can be kept here, so a "
                                             "cut run could not be finished\r\n"
                                             "quorvex: B:\\IN.DAT: write-protected"),
                                 case("nothing in it changes: status 5", {},
                                      "\\QUORVEX.EXE B:\\IN.DAT B:\\X.CXM",
                                      ["Failed to overwrite the input file."], 5,
                                      reason="quorvex: B:\\IN.DAT: write-protected"),
                                 listing("then DIR C: lists it, no critical error", "DIR C:\\",
                                         ["QUORVEX.EXE", "RUN.BAT"]),
                                 listing("then DIR B: lists it, no critical error", "DIR B:\\",
                                         ["IN.DAT", "T.CXM"])]})
    listed.append({"name": "empty drive", "files": {"IN.DAT": four, "T.CXM": b"ab"},
                   "machine": diskette_b(None, False),
                   "steps": [case("table in it: status 6", {}, "\\QUORVEX.EXE IN.DAT B:\\T.CXM",
                                  ["Unable to open the table file: B:\\T.CXM"], 6,
                                  reason=["quorvex: B:\\T.CXM: " + e for e in DISK_ERRORS]),
                             case("input in it: status 3", {}, "\\QUORVEX.EXE B:\\IN.DAT T.CXM",
                                  ["Can't open the input file for writing."], 3,
                                  reason=["quorvex: B:\\IN.DAT: " + e for e in DISK_ERRORS])]})
    swapped = swapped_ab(four)
    listed.append({
        "name": "disk errors", "files": {"IN1.DAT": four, "IN2.DAT": four, "IN3.DAT": four, "T.CXM": b"ab",
                                         "T3.CXM": b"ab"},
        "machine": injected_errors([("D/IN1.DAT", 2 * CHUNK, "write"), ("D/IN2.DAT", 2 * CHUNK, "read"),
                                    ("D/T3.CXM", 0, "read")]),
        "steps": [
            # A run that failed part-way keeps its record (IN1.DA~), so
            # that the same command finishes the file once the disk is sound.
            case("in a chunk's write: status 5, the chunks before rewritten", {},
                 "\\QUORVEX.EXE IN1.DAT T.CXM", ["Failed to overwrite the input file."], 5,
                 {"IN1.DAT": swapped[:2 * CHUNK] + b"@any" + four[3 * CHUNK:],
                  "IN1.DA~": RECORD_FILE},
                 reason=["quorvex: IN1.DAT: " + e for e in DISK_ERRORS]),
            case("in a chunk's read: status 11, the chunks before rewritten", {},
                 "\\QUORVEX.EXE IN2.DAT T.CXM", ["Failed to read the input file."], 11,
                 {"IN2.DAT": swapped[:2 * CHUNK] + four[2 * CHUNK:], "IN2.DA~": RECORD_FILE},
                 reason=["quorvex: IN2.DAT: " + e for e in DISK_ERRORS]),
            case("in the table's read: status 10, the input unchanged", {},
                 "\\QUORVEX.EXE IN3.DAT T3.CXM", ["Unable to read the table file."], 10,
                 reason=["quorvex: T3.CXM: " + e for e in DISK_ERRORS])]})
    listed += more_machine_cases()
    return listed


def more_machine_cases():
    """Ctrl-C and Ctrl-Break before the pass, at a table typed at CON and
    behind another key; Ctrl-Z in a table typed at CON; a write error in
    the close under DOS 2.11; the progress line kept off AUX."""
    four = pattern(4 * CHUNK)
    small = pattern(5000)
    stopped = [texts.INTERRUPTED % 0]
    listed = []
    for suffix, config in (("", []), (", DOS 2.11", ["VERSION=2.11"])):
        # KEYAT.COM types the key at the tool's first DOS call.  With
        # BREAK ON DOS sees it there, before anything is opened: the run
        # ends at once.  With BREAK OFF it waits for the tool's own look,
        # which comes before the first chunk: status 12, 0 bytes.
        steps = []
        for key, label in (("C", "Ctrl-C"), ("B", "Ctrl-Break")):
            steps += [case("BREAK ON, %s: status 12 at once, nothing printed" % label, {},
                           "\\KEYAT.COM %s IN.DAT T.CXM" % key, None, 12, before=["BREAK ON"]),
                      case("BREAK OFF, %s: status 12, 0 bytes rewritten" % label, {},
                           "\\KEYAT.COM %s IN.DAT T.CXM" % key, stopped, 12, before=["BREAK OFF"])]
        listed.append({"name": "a key at the tool's first DOS call" + suffix,
                       "files": {"IN.DAT": four, "T.CXM": b"ab"},
                       "machine": lambda disk, config=config: {"config": config}, "steps": steps})
        # A table typed at CON: a Ctrl-Z after text ends it (nothing more
        # is typed: reading on would wait for ever); a Ctrl-C at its
        # prompt ends the run at once, the table typed after it unused.
        keys = [["a", "b", "ctrl-z", "c", "d", "ret"], ["ctrl-c", "a", "b", "ctrl-z", "ret"]]
        listed.append({"name": "a table typed at CON" + suffix,
                       "files": {"IN.DAT": small, "IN2.DAT": four, "/SIGNAL.COM": SIGNAL},
                       "machine": key_while_running(keys, config=config),
                       "steps": [case("Ctrl-Z after text on the line ends the table", {},
                                      "\\QUORVEX.EXE IN.DAT CON", done(small), 0,
                                      {"IN.DAT": swapped_ab(small)}, before=["\\SIGNAL.COM"]),
                                 # The banner is out before the table is read.
                                 case("Ctrl-C at the prompt: the banner, status 12 at once, "
                                      "nothing written", {},
                                      "\\QUORVEX.EXE IN2.DAT CON", [], 12,
                                      before=["BREAK OFF", "\\SIGNAL.COM"])]})
    data = pattern(BIG)
    listed += [
        interrupted(data, "\\QUORVEX.EXE IN.DAT T.CXM", ["BREAK OFF"], ["x", "ctrl-c"], True),
        interrupted(data, "\\QUORVEX.EXE IN.DAT T.CXM", ["BREAK OFF"], ["x", "ctrl-c"], True,
                    ["VERSION=2.11"]),
    ]
    # Under DOS 2.11 the last chunk's partial sector, held in DOS's
    # buffers, is written at the flush (the close of a duplicate handle)
    # and fails there; the run keeps its record.  The reason line
    # must reach the file standard error is on, and DOS stay sound: the
    # next run works.
    tail = pattern(4 * CHUNK + 100)
    listed.append({
        "name": "a write error in the close, DOS 2.11",
        "files": {"IN1.DAT": tail, "IN2.DAT": four, "T.CXM": b"ab"},
        "machine": injected_errors([("D/IN1.DAT", 4 * CHUNK, "write")], ["VERSION=2.11"]),
        "steps": [
            case("status 5, the reason on standard error", {}, "\\QUORVEX.EXE IN1.DAT T.CXM",
                 ["Failed to overwrite the input file."], 5,
                 {"IN1.DAT": (swapped_ab(tail)[:4 * CHUNK], len(tail)), "IN1.DA~": RECORD_FILE},
                 reason=["quorvex: IN1.DAT: " + e for e in DISK_ERRORS]),
            case("then another run: Done", {}, "\\QUORVEX.EXE IN2.DAT T.CXM", done(four), 0,
                 {"IN2.DAT": swapped_ab(four)}, reason=None)]})
    # Standard error on AUX, the serial port: the progress line is for the
    # console only, so nothing at all goes out there.
    listed.append({
        "name": "standard error on AUX", "files": {"IN.DAT": data, "T.CXM": b"ab"},
        "machine": serial_port(), "serial": b"",
        "steps": [case("no progress line on the serial port", {},
                       "\\ERRTO.COM AUX \\QUORVEX.EXE IN.DAT T.CXM", done(data), 0,
                       {"IN.DAT": swapped_ab(data)})]})
    return listed


# A record of a cut run, as the DOS build lays its file out: a header line
# that names the input, then two slots (its length is all that is checked).
RECORD_FILE = (b"", 6488)


def same_but_any_chunk(got, wanted):
    """Compares a file with one whose "@any" marks a chunk that may hold
    anything (a write-back that failed part of the way), or with (head,
    length): the file starts with head and has that length."""
    if isinstance(wanted, tuple):
        return got is not None and got.startswith(wanted[0]) and len(got) == wanted[1]
    if got is None or wanted is None or b"@any" not in wanted:
        return got == wanted
    head, tail = wanted.split(b"@any")
    return (len(got) == len(head) + CHUNK + len(tail) and got.startswith(head) and
            got.endswith(tail))


def run_machine_cases(program, launchers, timeout, only=None):
    failed = total = 0
    for c in machine_cases():
        if only and only not in c["name"]:
            continue
        files = {"QUORVEX.EXE": program, "KEYAT.COM": launchers["keyat"], "ERRTO.COM": launchers["errto"]}
        files.update({n[1:] if n.startswith("/") else "D/" + n: d for n, d in c["files"].items()})
        steps = [{"dir": "\\D", "command": s["command"], "before": s.get("before", []),
                  "stderr": s.get("stderr", "reason" in s)} for s in c["steps"]]
        started = time.monotonic()
        with tempfile.TemporaryDirectory(prefix="freedos-", dir=os.environ.get("QUORVEX_E2E_TMP")) as work:
            results, now = machine.run_steps(work, files, steps, timeout, folders=["D"],
                                             machine=c["machine"], errto=launchers["errto"])
            b_after = {}
            serial = None
            if "serial" in c:
                path = os.path.join(work, "serial.out")
                serial = open(path, "rb").read() if os.path.exists(path) else b"<no serial port file>"
            if "b" in c:
                image = os.path.join(work, "b.img")
                b_after = {n: machine._run(["mtype", "-i", image, "::/" + n]).stdout for n in c["b"]}
        seconds = time.monotonic() - started
        mine = {r[2:]: d for r, d in now.items() if r.startswith("D/")}
        before = {n: d for n, d in c["files"].items() if not n.startswith("/")}
        wanted = dict(before)
        for step in c["steps"]:
            wanted.update(step.get("after", {}))
        for step, result in zip(c["steps"], results):
            total += 1
            if c.get("check") == "interrupted":
                problems = check_interrupted(before["IN.DAT"], result, mine, step["stderr"])
                failed += report("%s (%.0f s)" % (c["name"], seconds), problems)
                continue
            if "listing" in step:
                failed += report("%s: %s" % (c["name"], step["name"]), check_listing(step, result))
                continue
            problems = check_run(dict(step, after={}), result, {}, {})
            # The files of the whole boot, as every step left them.
            for rel in sorted(set(wanted) | set(mine)):
                if not same_but_any_chunk(mine.get(rel), wanted.get(rel)):
                    problems.append("file %s holds %s bytes, not what was expected" % (
                        rel, len(mine.get(rel) or b"")))
            for rel, data in b_after.items():
                if data != c["b"][rel]:
                    problems.append("B:\\%s changed" % rel)
            if serial is not None and serial != c["serial"]:
                problems.append("%d bytes went out on the serial port: %r" % (len(serial), serial[:80]))
            failed += report("%s: %s" % (c["name"], step["name"]), problems)
    return failed, total


def check_interrupted(data, result, files, stderr):
    out, status = result[:2]
    problems = []
    found = re.search(rb"\r\nInterrupted, (\d+) byte\(s\) from the start have been rewritten, "
                      rb"the rest is as it was\.\r\n$", out)
    head = expected_output([])
    if not found or not out.startswith(head) or out.count(b"\r\n") != len(BANNER) + 1:
        problems.append("printed %r, expected the banner and the line of an interrupted run" % out[-200:])
    if status != 12:
        problems.append("status %r, expected 12 (0: the key came after the run's end)" % status)
    if found:
        n = int(found.group(1))
        got = files.get("IN.DAT") or b""
        if not 0 < n < len(data) or got != swapped_ab(data[:n]) + data[n:]:
            problems.append("IN.DAT is not rewritten exactly up to byte %d and original after it" % n)
    if stderr and result[2] != b"":
        problems.append("wrote %r to standard error" % result[2])
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--suite", choices=["e2e", "dos"], required=True)
    parser.add_argument("--launcher", help="CLOSE1.COM, built from close1.S")
    parser.add_argument("--errto", help="ERRTO.COM, built from errto.S")
    parser.add_argument("--keyat", help="KEYAT.COM, built from keyat.S")
    parser.add_argument("--only", help="only the machine cases whose name holds this text")
    parser.add_argument("--timeout", type=float, default=300)
    options = parser.parse_args()
    reason = machine.missing()
    if reason:
        return machine.skip_or_fail(reason)
    if options.suite == "e2e":
        return subprocess.call([sys.executable, os.path.join(HERE, "..", "e2e", "run_cases.py"),
                                "--runner", "freedos", "--exe", options.exe,
                                "--timeout", str(options.timeout)])
    with open(options.exe, "rb") as f:
        program = f.read()
    launchers = {}
    for name, path in (("close1", options.launcher), ("errto", options.errto), ("keyat", options.keyat)):
        with open(path, "rb") as f:
            launchers[name] = f.read()
    failed = total = 0
    if not options.only:
        failed, total = run_disk_suite(program, launchers, options.timeout)
    more_failed, more = run_machine_cases(program, launchers, min(options.timeout, 120), options.only)
    failed += more_failed
    total += more
    print("%d passed, %d failed" % (total - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
