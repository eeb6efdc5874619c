# SPDX-License-Identifier: MIT
"""Runs DOS commands on FreeDOS booted under QEMU.

The FreeDOS diskette named by QUORVEX_FREEDOS_IMAGE is copied for each run;
its AUTOEXEC.BAT is replaced by one that calls C:\\RUN.BAT and then ends the
machine through QEMU's isa-debug-exit device (EXIT0.COM, six bytes).  C: is
a FAT16 hard disk image made here (partition at sector 63, cluster size as
asked); files go onto it and come back with mtools, so nothing is mounted.
Every run works on its own copies, so runs may go in parallel.
"""
import os
import resource
import shutil
import struct
import subprocess
import time

from qvtest import not_run

PART_OFFSET = 63 * 512
EXIT0 = bytes([0xB0, 0x00, 0xE6, 0xF4, 0xCD, 0x20])  # mov al,0; out 0xf4,al; int 20h
# MARK.COM: the first letter of its command line to the debug port 0E9h
# (isa-debugcon), so that the host sees when a batch file gets there.
MARK = bytes([0xA0, 0x82, 0x00,   # mov al, [0082h]
              0xE6, 0xE9,         # out 0E9h, al
              0xCD, 0x20])        # int 20h
# The diskette's own CONFIG.SYS, which a machine's "config" lines extend.
CONFIG_SYS = ["SWITCHES=/N", "DOS=HIGH", "FILES=20", "BUFFERS=20",
              "SHELL=A:\\COMMAND.COM /E:512 /MSG /P"]
QEMU_CANDIDATES = ["/usr/libexec/qemu-system-i386", "qemu-system-i386"]


PROJECT_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def image():
    """The diskette: QUORVEX_FREEDOS_IMAGE, a relative path taken from the
    project's root (as .ci/run sets it: ../shared/dos/freedos-boot.img)."""
    path = os.environ.get("QUORVEX_FREEDOS_IMAGE", "")
    return path if not path or os.path.isabs(path) else os.path.join(PROJECT_ROOT, path)


def missing():
    """Why FreeDOS cannot run here, or None."""
    image_path = image()
    if not image_path:
        return "QUORVEX_FREEDOS_IMAGE is not set"
    if not os.path.isfile(image_path):
        return "no FreeDOS image at %s" % image_path
    if qemu() is None:
        return "qemu-system-i386 is not installed (package qemu-system-x86)"
    for tool, package in (("mcopy", "mtools"), ("mkfs.fat", "dosfstools")):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            return "%s is not installed (package %s)" % (tool, package)
    return None


def skip_or_fail(reason):
    """Ends a test that cannot run: skipped, or failed under CI."""
    not_run.skip(reason)


def qemu():
    for candidate in QEMU_CANDIDATES:
        path = candidate if os.path.isabs(candidate) else shutil.which(candidate)
        if path and os.access(path, os.X_OK):
            return path
    return None


def _mkfs():
    return shutil.which("mkfs.fat") or "/usr/sbin/mkfs.fat"


def _env():
    # Short names only: what DOS sees is what the tests name.
    return dict(os.environ, MTOOLS_NO_VFAT="1", MTOOLS_SKIP_CHECK="1")


def _run(args, **kwargs):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, env=_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


def make_disk(path, cluster_kib=2, size_mib=64):
    """A FAT16 hard disk image: one partition of type 0Eh at sector 63."""
    size_kib = size_mib * 1024
    sectors = size_kib * 2
    with open(path, "wb") as f:
        f.truncate(PART_OFFSET + size_kib * 1024)
        entry = struct.pack("<B3sB3sII", 0x80, b"\x01\x01\x00", 0x0E, b"\xfe\xff\xff", 63, sectors)
        f.seek(446)
        f.write(entry + bytes(48) + b"\x55\xaa")
    _run([_mkfs(), "-F", "16", "--offset", "63", "-h", "63", "-s", str(cluster_kib * 2),
          "-n", "QUORVEX", path, str(size_kib)])


def _target(disk):
    return "%s@@%d" % (disk, PART_OFFSET)


def put_files(disk, files, stamps=None):
    """Copies {dos path with "/": bytes} onto the disk, making folders.
    `stamps` gives some of them a modification time ({path: seconds since
    1970}); the others get the present time."""
    made = set()
    for rel in sorted(files):
        parts = rel.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folder = "/".join(parts[:i])
            if folder.upper() not in made:
                _make_folder(disk, folder)
                made.add(folder.upper())
    staging = disk + ".put"
    for rel, data in files.items():
        with open(staging, "wb") as f:
            f.write(data)
        keep = []
        if rel in (stamps or {}):
            os.utime(staging, (stamps[rel], stamps[rel]))
            keep = ["-m"]
        _run(["mcopy", "-o"] + keep + ["-i", _target(disk), staging, "::/" + rel])
    if files:
        os.remove(staging)


def _make_folder(disk, folder):
    # An existing folder is fine: mmd then fails, and nothing is lost.
    subprocess.run(["mmd", "-i", _target(disk), "::/" + folder], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=_env())


def make_folders(disk, folders):
    for folder in folders:
        _make_folder(disk, folder)


def set_attributes(disk, rel, flags):
    """flags like "+r", "+h", "+s"."""
    _run(["mattrib", "-i", _target(disk), flags, "::/" + rel])


def entries(disk, folder):
    """{NAME.EXT: (attribute letters, "YYYY-MM-DD HH:MM")} of a folder's files."""
    found = {}
    listing = _run(["mdir", "-i", _target(disk), "::/" + folder]).stdout.decode("latin-1")
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 5 and parts[2].isdigit() and "<DIR>" not in parts:
            found["%s.%s" % (parts[0], parts[1])] = ["", parts[3] + " " + parts[4].rjust(5, "0")]
    flags = _run(["mattrib", "-i", _target(disk), "::/%s/*" % folder]).stdout.decode("latin-1")
    for line in flags.splitlines():
        letters, _, path = line.rpartition("::/")
        name = path.rsplit("/", 1)[-1].upper()
        if name in found:
            found[name][0] = letters.replace(" ", "")
    return {name: tuple(value) for name, value in found.items()}


def get_file(disk, rel):
    """Bytes of a file on the disk, or None when it is not there."""
    done = subprocess.run(["mtype", "-i", _target(disk), "::/" + rel], stdin=subprocess.DEVNULL, env=_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.stdout if done.returncode == 0 else None


def list_files(disk):
    """Every file on the disk as {"FOLDER/NAME.EXT": bytes}."""
    done = _run(["mdir", "-/", "-b", "-a", "-i", _target(disk), "::/"])
    found = {}
    for line in done.stdout.decode("latin-1").splitlines():
        line = line.strip()
        if not line.startswith("::/") or line.endswith("/"):
            continue
        rel = line[3:]
        data = get_file(disk, rel)
        if data is not None:
            found[rel] = data
    return found


def write_batch_text(lines):
    return b"".join(line.encode("latin-1") + b"\r\n" for line in lines)


def boot(work, disk, timeout, extra_boot_files=None, times=None, machine=None):
    """Boots FreeDOS with `disk` as C:, runs C:\\RUN.BAT, returns seconds.

    Returns None when the machine did not end within `timeout`.  `times`, a
    list, receives the emulator's processor time (user + system) as well,
    which a busy host disturbs less than the wall time.  `machine`, a dict,
    changes the PC: "disk" (the -drive text of C: instead of the raw image),
    "config" (lines for CONFIG.SYS), "args" (more emulator arguments, e.g.
    a second diskette), and "during" (called with the running process and
    the time left; it returns when its work is done, and the run goes on).
    """
    machine = machine or {}
    floppy = os.path.join(work, "boot.img")
    shutil.copyfile(image(), floppy)
    os.chmod(floppy, 0o644)
    autoexec = os.path.join(work, "AUTOEXEC.BAT")
    with open(autoexec, "wb") as f:
        f.write(write_batch_text(["@ECHO OFF", "C:", "CD \\", "CALL C:\\RUN.BAT", "A:\\EXIT0.COM"]))
    exit0 = os.path.join(work, "EXIT0.COM")
    with open(exit0, "wb") as f:
        f.write(EXIT0)
    _run(["mcopy", "-o", "-i", floppy, autoexec, exit0, "::/"])
    if machine.get("config"):
        config = os.path.join(work, "CONFIG.SYS")
        with open(config, "wb") as f:
            f.write(write_batch_text(CONFIG_SYS + machine["config"]))
        _run(["mcopy", "-o", "-i", floppy, config, "::/"])
    for name, data in (extra_boot_files or {}).items():
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        _run(["mcopy", "-o", "-i", floppy, path, "::/"])
    command = [qemu(), "-nodefaults", "-display", "none", "-vga", "none",
               "-monitor", "none", "-serial", "none", "-m", "16", "-accel", "tcg",
               "-drive", "file=%s,format=raw,if=floppy" % floppy,
               "-drive", machine.get("disk", "file=%s,format=raw" % disk) + ",if=ide",
               "-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    command += machine.get("args", [])
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=work)
    try:
        if machine.get("during"):
            machine["during"](process, timeout)
        process.wait(timeout=max(0, started + timeout - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if times is not None:
        times.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return wall


def level_ladder(top=32):
    """LEVEL.BAT: writes the exit status of the last program to the file %1.

    Statuses from `top` on are written as "big": the tool has none, and a
    short ladder keeps FreeCOM, which reads a batch file line by line, fast.
    """
    lines = ["@ECHO OFF", "IF ERRORLEVEL %d GOTO BIG" % top]
    lines += ["IF ERRORLEVEL %d GOTO L%d" % (n, n) for n in range(top - 1, 0, -1)]
    lines += ["ECHO 0 >%1", "GOTO END", ":BIG", "ECHO big >%1", "GOTO END"]
    for n in range(1, top):
        lines += [":L%d" % n, "ECHO %d >%%1" % n, "GOTO END"]
    lines.append(":END")
    return lines


OUT_DIR = "OUT"


def run_steps(work, files, steps, timeout, cluster_kib=2, attributes=None, folders=(),
              machine=None, errto=None, stamps=None, inspect=None):
    """Runs the steps in one FreeDOS boot on a fresh disk.

    `files` is {"FOLDER/NAME": bytes} (8.3 names), `attributes` is
    {"FOLDER/NAME": "+r"}, `folders` lists empty folders to make.  A step is
    a dict: "dir" (the DOS folder, e.g. "\\\\C001"), "command" (as typed),
    optional "before" (batch lines first), "repeat" (runs; the last one's
    output and status count) and "stderr" (the command, which then starts
    with the program's file name and extension, runs under ERRTO.COM,
    whose bytes `errto` holds, and its standard error comes back too).
    `stamps` gives files a modification time (see put_files).  `machine`,
    when given, is called with the disk's path once the files are on it
    and returns boot()'s machine dict; `inspect`, when given, is called
    with the disk's path after the boot.  Returns (results, files
    afterwards): per step (output bytes, status or None, and the bytes of
    standard error for a "stderr" step), and every file of the disk but
    the runner's own.
    """
    disk = os.path.join(work, "disk.img")
    make_disk(disk, cluster_kib, 64 if cluster_kib <= 4 else 256)
    batch = ["@ECHO OFF"]
    for number, step in enumerate(steps, 1):
        batch += step.get("before", [])
        batch.append("CD %s" % step["dir"])
        command = step["command"]
        if step.get("stderr"):
            command = "C:\\ERRTO.COM C:\\%s\\R%d.ERR %s" % (OUT_DIR, number, command)
        for _ in range(step.get("repeat", 1)):
            batch.append("%s >C:\\%s\\R%d.TXT" % (command, OUT_DIR, number))
            batch.append("CALL C:\\LEVEL.BAT C:\\%s\\R%d.ST" % (OUT_DIR, number))
    batch.append("CD \\")
    own = {"RUN.BAT": write_batch_text(batch), "LEVEL.BAT": write_batch_text(level_ladder())}
    if any(step.get("stderr") for step in steps):
        own["ERRTO.COM"] = errto
    make_folders(disk, [OUT_DIR] + list(folders))
    put_files(disk, dict(files, **own), stamps)
    for rel, flags in (attributes or {}).items():
        set_attributes(disk, rel, flags)
    if boot(work, disk, timeout, machine=machine(disk) if machine else None) is None:
        print("FreeDOS did not finish within %d s" % timeout)
    if inspect:
        inspect(disk)
    after = list_files(disk)
    results = []
    for number in range(1, len(steps) + 1):
        out = after.pop("%s/R%d.TXT" % (OUT_DIR, number), None)
        status = after.pop("%s/R%d.ST" % (OUT_DIR, number), None)
        try:
            status = int(status.decode("latin-1").strip())
        except (AttributeError, ValueError):
            status = None
        result = (out if out is not None else b"<no output>", status)
        if steps[number - 1].get("stderr"):
            err = after.pop("%s/R%d.ERR" % (OUT_DIR, number), None)
            result += (err if err is not None else b"<no standard error file>",)
        results.append(result)
    for name in own:
        after.pop(name, None)
    return results, after
