#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Power cuts under a real Linux kernel.

A Linux guest boots under QEMU: Debian's kernel, and an initramfs made here
of a static busybox and the modules of the disk and of ext4.  Its disk is an
ext4 image (made with mkfs.ext4 -d, nothing mounted on the host) holding the
static tool, the ROT13 table and a random input.  The guest's init does the
step that the kernel command line names and reports on the serial console,
which the host reads.

The disk model: the image is a virtio disk behind the host's page cache
(cache=writeback).  What the guest wrote to the virtio disk survives QEMU's
death by SIGKILL; what was only in the guest's page cache is lost, as when
a machine's power is cut.  The guest writes its dirty pages back within a
fraction of a second (its vm.dirty_* settings), so that a cut finds part
of the run on the disk, as a longer run on a real machine would.

A whole run first measures how long the tool takes in the guest, and must
leave the table applied once.  Then each cut: the guest runs
`quorvex /data/input /data/rot13.cxm`, and the host kills QEMU after a
random delay within the measured run, counted from the line the guest
prints just before it starts the tool (a cut that comes after the run's end
is not counted, and the next is drawn from that run's time).  What the cut
left on the disk is read back first: each 4 KiB block must be as it was, or
the table applied once.

- resume (the default): the guest boots again on the same disk and runs the
  same command, which must finish the cut run: status 0, a Done line, a note
  on standard error when the cut had left new blocks, the input exactly the
  table applied once, no record left (no extended attribute
  user.quorvex.resume, no file input.quorvex-resume), and e2fsck -fn finds
  the file system clean.
- prefix (--mode prefix, or QUORVEX_POWER_CUT_MODE=prefix): the guest boots
  again only to mount the disk, which replays its journal; e2fsck -fn must
  find it clean and every 4 KiB block of the input must be as it was or the
  table applied once.

KVM is used where /dev/kvm answers and a guest boots on it, else TCG.
docs/testing-power-cuts.md tells how to run it by hand.
"""
import argparse
import fcntl
import os
import random
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import types

from qvtest import texts
from qvtest.reliability import BANNER, cuts_at_random, done, skip, translation

BLOCK = 4096
# The modules the guest needs when they are not built in: the disk's, and
# ext4's with the checksum its metadata uses.
MODULES = ("virtio_pci", "virtio_blk", "crc32c_generic", "ext4")
SBIN = ("/usr/sbin", "/sbin")
# program -> Debian package, for the reason of a skip.
TOOLS = {"qemu-system-x86_64": "qemu-system-x86", "mkfs.ext4": "e2fsprogs",
         "debugfs": "e2fsprogs", "e2fsck": "e2fsprogs", "cpio": "cpio"}
BUSYBOX = "/bin/busybox"
KVM_GET_API_VERSION = 0xAE00
KVM_PROBE_SECONDS = 20
BOOT_SECONDS = 120  # a boot and a run, under TCG on a busy machine
DONE_LINE = re.compile(re.escape(texts.DONE).replace("%d", r"(\d+)").encode() + b"\n$")
# The files the disk holds; anything else there afterwards is a record left.
FILES = {"input", "rot13.cxm", "quorvex", "lost+found", ".", ".."}

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev
for m in {modules}; do insmod /lib/$m || echo "QV-FAIL insmod $m"; done
n=0
while [ ! -b /dev/vda ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
echo 20 > /proc/sys/vm/dirty_writeback_centisecs
echo 50 > /proc/sys/vm/dirty_expire_centisecs
mount -t ext4 /dev/vda /data || echo "QV-FAIL mount"
if grep -q qvstep=run /proc/cmdline; then
    echo QV-START
    /data/quorvex /data/input /data/rot13.cxm > /out 2> /err
    echo "QV-END $?"
    echo QV-STDOUT; cat /out; echo QV-STDERR; cat /err; echo QV-OUTPUT-END
fi
umount /data || echo "QV-FAIL umount"
echo QV-OFF
poweroff -f
"""


def find_tool(name):
    return shutil.which(name) or next((os.path.join(d, name) for d in SBIN
                                       if os.access(os.path.join(d, name), os.X_OK)), None)


def is_static(path):
    """Whether the ELF file at `path` has no program interpreter."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:5] != b"\x7fELF\x02":
            return False
        phoff, = struct.unpack_from("<Q", head, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", head, 0x36)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return all(struct.unpack_from("<I", table, k * phentsize)[0] != 3 for k in range(phnum))


def kernel():
    """(vmlinuz, module paths in load order) of the newest installed kernel
    whose modules are there, or the reason there is none."""
    found = []
    for name in os.listdir("/boot") if os.path.isdir("/boot") else []:
        version = name[len("vmlinuz-"):]
        tree = os.path.join("/lib/modules", version)
        if name.startswith("vmlinuz-") and os.path.isfile(os.path.join(tree, "modules.dep")):
            found.append(([int(n) for n in re.findall(r"\d+", version)], name, tree))
    if not found:
        return None, "no kernel with its modules in /boot and /lib/modules (Debian: linux-image-amd64)"
    _, name, tree = max(found)
    if not os.access(os.path.join("/boot", name), os.R_OK):
        return None, "/boot/%s cannot be read by this user" % name
    deps = {}
    with open(os.path.join(tree, "modules.dep")) as f:
        for line in f:
            module, _, rest = line.partition(":")
            deps[os.path.basename(module).split(".ko")[0].replace("-", "_")] = (module, rest.split())
    builtin = set()
    if os.path.isfile(os.path.join(tree, "modules.builtin")):
        with open(os.path.join(tree, "modules.builtin")) as f:
            builtin = {os.path.basename(line.strip()).split(".ko")[0].replace("-", "_") for line in f}
    order = []
    for wanted in MODULES:
        if wanted in builtin:
            continue
        if wanted not in deps:
            return None, "the kernel %s has no module %s" % (name, wanted)
        module, needs = deps[wanted]
        # modules.dep lists all that a module needs, each one before those
        # it needs itself: they load from the end.
        for path in list(reversed(needs)) + [module]:
            if not path.endswith(".ko"):
                return None, "the module %s is compressed; the guest's insmod takes plain .ko" % path
            if os.path.join(tree, path) not in order:
                order.append(os.path.join(tree, path))
    return (os.path.join("/boot", name), order), None


def kvm_works():
    """Whether /dev/kvm opens and answers, so that QEMU can use it."""
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        return fcntl.ioctl(fd, KVM_GET_API_VERSION) == 12
    except OSError:
        return False
    finally:
        os.close(fd)


def qemu_command(accel, vmlinuz, initrd):
    return [find_tool("qemu-system-x86_64"), "-accel", accel, "-M", "pc", "-cpu", "max",
            "-smp", "2", "-m", "512", "-nodefaults", "-no-reboot", "-display", "none",
            "-serial", "stdio", "-kernel", vmlinuz, "-initrd", initrd]


def accelerator(m, vmlinuz, initrd):
    """KVM where /dev/kvm answers and a guest boots on it in time (a nested
    one may hang in its first steps), else TCG; sets m.qemu.  Returns the
    accelerator's name and why."""
    m.qemu = qemu_command("tcg", vmlinuz, initrd)
    if not kvm_works():
        return "tcg", "no usable /dev/kvm"
    m.qemu = qemu_command("kvm", vmlinuz, initrd)
    disk = os.path.join(m.folder, "probe.img")
    make_ext4(disk, 8 << 20)
    record = boot(m, disk, "mount", timeout=KVM_PROBE_SECONDS)
    os.unlink(disk)
    if b"QV-OFF" in record["lines"]:
        return "kvm", "a guest booted on it"
    m.qemu = qemu_command("tcg", vmlinuz, initrd)
    return "tcg", "a guest did not boot on /dev/kvm within %d s" % KVM_PROBE_SECONDS


def make_ext4(path, size, files=None):
    """An ext4 image of `size` bytes at `path`, holding the folder `files`."""
    with open(path, "wb") as f:
        f.truncate(size)
    subprocess.run([find_tool("mkfs.ext4"), "-F", "-q"] + (["-d", files] if files else []) + [path],
                   check=True, stdin=subprocess.DEVNULL)


def make_initramfs(folder, modules, out):
    """The guest's initramfs: busybox, its init, and the modules."""
    root = os.path.join(folder, "initramfs")
    for sub in ("bin", "lib", "proc", "dev", "data"):
        os.makedirs(os.path.join(root, sub))
    shutil.copy(BUSYBOX, os.path.join(root, "bin", "busybox"))
    for path in modules:
        shutil.copy(path, os.path.join(root, "lib", os.path.basename(path)))
    with open(os.path.join(root, "init"), "w") as f:
        f.write(INIT.replace("{modules}", " ".join(os.path.basename(p) for p in modules)))
    os.chmod(os.path.join(root, "init"), 0o755)
    names = subprocess.run(["find", ".", "-print0"], cwd=root, check=True, stdout=subprocess.PIPE).stdout
    with open(out, "wb") as f:
        subprocess.run([find_tool("cpio"), "--null", "-o", "-H", "newc", "--quiet"], cwd=root,
                       input=names, stdout=f, check=True)


def boot(m, disk, step, cut_after=None, timeout=BOOT_SECONDS):
    """Boots the guest on `disk` for `step` ("run" or "mount").
    With `cut_after`, kills QEMU that many seconds after the guest said it
    starts the tool.  Returns the console's lines, the seconds from that
    line to the run's end line (None without both), QEMU's status, whether
    it was killed and whether for the time limit."""
    command = m.qemu + ["-append", "console=ttyS0 panic=-1 loglevel=3 qvstep=" + step,
                        "-drive", "file=%s,if=virtio,format=raw,cache=writeback" % disk]
    with open(os.path.join(m.folder, "qemu.err"), "wb") as err:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
    try:
        return watch(m, proc, step, cut_after, timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def watch(m, proc, step, cut_after, timeout):
    """Reads the console of a boot until QEMU ends (see boot)."""
    deadline = time.monotonic() + timeout
    data = b""
    started = ended = None
    killed = timed_out = False
    while True:
        now = time.monotonic()
        cut_at = started + cut_after if started is not None and cut_after is not None else None
        if not killed and (now >= deadline or (cut_at is not None and now >= cut_at)):
            timed_out = now >= deadline
            proc.kill()
            killed = True
        # Once killed, the rest of the output up to its end.
        wake = None if killed else max(0, min(deadline, cut_at or deadline) - now)
        if not select.select([proc.stdout], [], [], wake)[0]:
            continue
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        data += chunk
        lines = data.replace(b"\r", b"").split(b"\n")[:-1]
        if started is None and b"QV-START" in lines:
            started = time.monotonic()
        if ended is None and any(line.startswith(b"QV-END ") for line in lines):
            ended = time.monotonic()
    status = proc.wait()
    proc.stdout.close()
    with open(os.path.join(m.folder, "console.log"), "ab") as log:
        log.write(b"=== %s\n" % step.encode() + data)
    return {"lines": data.replace(b"\r", b"").split(b"\n"), "status": status,
            "took": ended - started if started is not None and ended is not None else None,
            "killed": killed, "timed_out": timed_out}


def run_result(record):
    """(status, stdout, stderr) of the tool's run in the guest, or None."""
    lines = record["lines"]
    try:
        end = next(i for i, line in enumerate(lines) if line.startswith(b"QV-END "))
        out = lines.index(b"QV-STDOUT", end)
        err = lines.index(b"QV-STDERR", out)
        last = lines.index(b"QV-OUTPUT-END", err)
    except (StopIteration, ValueError):
        return None
    joined = (lambda part: b"".join(line + b"\n" for line in part))
    return int(lines[end].split()[1]), joined(lines[out + 1:err]), joined(lines[err + 1:last])


def guest_problems(record):
    """What the console shows went wrong in the guest's own steps."""
    problems = [line.decode("latin-1") for line in record["lines"] if line.startswith(b"QV-FAIL")]
    if record["timed_out"]:
        problems.append("the guest did not end within its time")
    elif not record["killed"] and b"QV-OFF" not in record["lines"]:
        problems.append("the guest stopped before it powered off (QEMU status %d)" % record["status"])
    if problems:
        problems.append("the console ended: %r" % b"|".join(record["lines"][-12:]))
    return problems


def debugfs(m, disk, request):
    return subprocess.run([m.debugfs, "-R", request, disk], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def read_input(m, disk):
    out = os.path.join(m.folder, "dumped")
    debugfs(m, disk, "dump /input %s" % out)
    with open(out, "rb") as f:
        data = f.read()
    os.unlink(out)
    return data


def disk_problems(m, disk):
    """e2fsck -fn's verdict and any record left on the disk."""
    problems = []
    fsck = subprocess.run([m.e2fsck, "-fn", disk], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if fsck.returncode != 0:
        problems.append("e2fsck -fn: status %d: %s" % (fsck.returncode, fsck.stdout.decode()[-600:]))
    # "ls -p": one "/inode/mode/uid/gid/name/size/" line an entry.
    names = {line.split("/")[5] for line in debugfs(m, disk, "ls -p /").stdout.decode().splitlines()
             if line.count("/") >= 6}
    if names - FILES:
        problems.append("left beside the input: %s" % " ".join(sorted(names - FILES)))
    attributes = debugfs(m, disk, "ea_list /input").stdout.decode()
    if "quorvex" in attributes:
        problems.append("the input keeps an extended attribute: %s" % attributes.strip()[:200])
    return problems


def blocks(now, old, new):
    """(how many 4 KiB blocks of `now` are new and not old, the offsets of
    those that are neither, whether the new ones come first)."""
    fresh, bad, last_fresh, first_old = 0, [], -1, None
    for at in range(0, len(old), BLOCK):
        block = now[at:at + BLOCK]
        if block == old[at:at + BLOCK]:
            if first_old is None:
                first_old = at
        elif block == new[at:at + BLOCK]:
            fresh += 1
            last_fresh = at
        else:
            bad.append(at)
    return fresh, bad, first_old is None or last_fresh < first_old


def cut_problems(m, pristine, delay, mode, original, expected, hits):
    """One cut `delay` seconds into a run, and what follows it in `mode`.
    Returns the problems and a note of what happened, or None and the run's
    time when the run ended before the cut came."""
    disk = os.path.join(m.folder, "disk.img")
    shutil.copyfile(pristine, disk)
    record = boot(m, disk, "run", cut_after=delay)
    problems = guest_problems(record)
    if b"QV-START" not in record["lines"]:
        return problems + ["the guest never started the tool"], ""
    if record["took"] is not None and not problems:
        return None, record["took"]
    now = read_input(m, disk)
    if len(now) != len(original):
        return problems + ["after the cut the input has %d bytes" % len(now)], ""
    fresh, bad, first = blocks(now, original, expected)
    note = "%d of %d blocks new on the disk%s" % (fresh, len(original) // BLOCK,
                                                  "" if first or not fresh else ", not all at the start")
    if bad:
        problems.append("after the cut, blocks at %s are neither old nor new" % bad[:8])

    if mode == "prefix":
        again = boot(m, disk, "mount")
        problems += guest_problems(again) + disk_problems(m, disk)
        now = read_input(m, disk)
        fresh, bad, _ = blocks(now, original, expected)
        if len(now) != len(original) or bad:
            problems.append("after the journal's replay, blocks at %s are neither old nor new" % bad[:8])
        return problems, note

    again = boot(m, disk, "run")
    problems += guest_problems(again)
    result = run_result(again)
    if result is None:
        return problems + ["the second run reported nothing"], note
    status, out, err = result
    counted = DONE_LINE.search(out)
    if status != 0 or not out.startswith(BANNER) or counted is None or int(counted.group(1)) > hits:
        problems.append("the second run: status %d, printed %r" % (status, out[-200:]))
    if fresh and not err:
        problems.append("the second run said nothing on stderr of the run it finished")
    problems += disk_problems(m, disk)
    now = read_input(m, disk)
    if now != expected:
        differ = [at for at in range(0, len(expected), BLOCK) if now[at:at + BLOCK] != expected[at:at + BLOCK]]
        twice = sum(now[at:at + BLOCK] == original[at:at + BLOCK] for at in differ)
        problems.append("the input is not the table applied once: %d blocks differ (%d of them as "
                        "they were, the table applied twice), the first at %d" % (len(differ), twice, differ[0]))
    note += "; second run: status %d, stderr %r" % (status, err[:160])
    return problems, note


def options():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="the tool, linked statically")
    parser.add_argument("--table", required=True, help="the ROT13 table, examples/rot13.cxm")
    parser.add_argument("--mode", choices=("resume", "prefix"),
                        default=os.environ.get("QUORVEX_POWER_CUT_MODE") or "resume")
    parser.add_argument("--cuts", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=128)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--budget", type=float, default=400, help="seconds; no cut starts after")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    return parser.parse_args()


def main():
    opts = options()
    began = time.monotonic()
    seed = opts.seed if opts.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    print("mode %s, seed %d (rerun with --seed %d)" % (opts.mode, seed, seed))

    missing = sorted({package for tool, package in TOOLS.items() if find_tool(tool) is None})
    if missing:
        skip("needs Debian's %s" % " ".join(missing))
    if not os.path.isfile(BUSYBOX) or not is_static(BUSYBOX):
        skip("needs a static %s (Debian: busybox-static)" % BUSYBOX)
    found, reason = kernel()
    if found is None:
        skip(reason)
    vmlinuz, modules = found
    exe = os.path.abspath(opts.exe)
    if not is_static(exe):
        print("FAILED %s is not linked statically" % exe)
        return 1

    m = types.SimpleNamespace(debugfs=find_tool("debugfs"), e2fsck=find_tool("e2fsck"),
                              folder=tempfile.mkdtemp(prefix="quorvex-power-cut-"))
    try:
        initrd = os.path.join(m.folder, "initrd.cpio")
        make_initramfs(m.folder, modules, initrd)
        accel, why = accelerator(m, vmlinuz, initrd)
        print("kernel %s, %d modules, %s (%s)" % (vmlinuz, len(modules), accel, why))

        with open(opts.table, "rb") as f:
            table = f.read()
        to, hit = translation(table)
        original = rng.randbytes(opts.size_mib << 20)
        expected = original.translate(to)
        hits = sum(original.count(b) for b in hit)
        files = os.path.join(m.folder, "files")
        os.mkdir(files)
        shutil.copy(exe, os.path.join(files, "quorvex"))
        shutil.copy(opts.table, os.path.join(files, "rot13.cxm"))
        with open(os.path.join(files, "input"), "wb") as f:
            f.write(original)
        pristine = os.path.join(m.folder, "pristine.img")
        make_ext4(pristine, (2 * opts.size_mib + 32) << 20, files)
        shutil.rmtree(files)

        # A whole run: its time, and its result.
        disk = os.path.join(m.folder, "disk.img")
        shutil.copyfile(pristine, disk)
        record = boot(m, disk, "run")
        problems = guest_problems(record)
        result = run_result(record)
        if result != (0, BANNER + done(hits), b""):
            problems.append("a whole run: %r, expected status 0, a Done line for %d" % (result, hits))
        problems += disk_problems(m, disk)
        if read_input(m, disk) != expected:
            problems.append("a whole run did not leave the table applied once")
        if problems or record["took"] is None:
            for problem in problems:
                print("FAILED " + problem)
            print("the console:\n" + b"\n".join(record["lines"][-30:]).decode("latin-1"))
            print("0 passed, 1 failed")
            return 1
        duration = record["took"]
        print("a whole run over %d MiB takes %.2f s in the guest" % (opts.size_mib, duration))

        return cuts_at_random(
            rng, duration, opts.cuts, opts.budget, began,
            lambda delay: cut_problems(m, pristine, delay, opts.mode, original, expected, hits))
    finally:
        if opts.keep:
            print("work folder kept: " + m.folder)
        else:
            shutil.rmtree(m.folder)


if __name__ == "__main__":
    sys.exit(main())
