#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what a user gets beside the binary: the example tables, the install
tree, the man page, the native binary's hardening, the Debian package (and
lintian's verdict on it) and the ZIP packages of the cross builds.

    check_packaging.py CHECK --exe E --source S --build B --cmake C --cpack P

CHECK is one of: examples, install, manpage, hardening, deb-build, deb,
lintian, zip (with a stand-in program), zip-built (cpack in a win32 or dos16
build tree: --build B --platform win32|dos --exe PROGRAM).  Prints
"N passed, N failed" and exits non-zero when something failed; 77 when a
tool it needs (--needs, or one it looks for itself) is missing (under
CI=true that fails instead).
"""
import argparse
import codecs
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from qvtest import texts
from qvtest.not_run import need_tools, skip

TABLES = {"rot13.cxm": 26, "rot47.cxm": 47, "case.cxm": 26}
EXAMPLES = sorted(TABLES) + ["sample.txt"]


# What each table claims, computed without looking at the table.
def rot13(data):
    return codecs.encode(data.decode("latin-1"), "rot13").encode("latin-1")


def rot47(data):
    return bytes(33 + (b - 33 + 47) % 94 if 33 <= b <= 126 else b for b in data)


def swap_case(data):
    return data.swapcase()  # bytes.swapcase touches ASCII letters only


CLAIMS = {"rot13.cxm": rot13, "rot47.cxm": rot47, "case.cxm": swap_case}


class Checks:
    def __init__(self):
        self.failed = []
        self.passed = 0

    def expect(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
            print("FAILED " + what)
        return ok


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def check_examples(o, c, work):
    sample = read(os.path.join(o.source, "examples", "sample.txt"))
    c.expect(all(bytes([b]) in sample for b in range(33, 127)),
             "sample.txt holds every printable ASCII character")
    inputs = {"sample.txt": sample, "all-bytes.dat": bytes(range(256)) * 2}
    for table, pairs in sorted(TABLES.items()):
        path = os.path.join(o.source, "examples", table)
        data = read(path)
        c.expect(len(data) == 2 * pairs, "%s holds %d pairs" % (table, pairs))
        for name, original in sorted(inputs.items()):
            target = os.path.join(work, name)
            write(target, original)
            want = CLAIMS[table](original)
            swapped = sum(a != b for a, b in zip(original, want))
            for round_, expected in ((1, want), (2, original)):
                done = run([o.exe, target, path], cwd=work)
                c.expect(done.returncode == 0 and done.stderr == b""
                         and done.stdout.endswith(texts.printed([texts.DONE % swapped]))
                         and read(target) == expected,
                         "%s on %s, run %d: status %d, printed %r" % (
                             table, name, round_, done.returncode, done.stdout[-60:]))


def install_tree(o, prefix):
    done = run([o.cmake, "--install", o.build, "--prefix", prefix])
    if done.returncode != 0:
        sys.stdout.write(done.stdout.decode() + done.stderr.decode())
    return done.returncode == 0


def gunzip_n9(data):
    """The content of a gzip member made by gzip -9n (no name, no time), or None."""
    if len(data) < 10 or data[:3] != b"\x1f\x8b\x08" or data[3] & 0x08 or \
            data[4:8] != b"\0\0\0\0" or data[8] != 2:
        return None
    return gzip.decompress(data)


LINTIAN_OVERRIDE = "share/lintian/overrides/quorvex"


def expected_tree(o, changelog, deb=False):
    """Installed path -> (source, how the source is stored there); lintian's
    override goes into the Debian package alone."""
    doc = "share/doc/quorvex/"
    tree = {"bin/quorvex": (None, None), "share/man/man1/quorvex.1.gz": ("docs/quorvex.1", "gz"),
            "bin/qvtable": (None, None), "share/man/man1/qvtable.1.gz": ("docs/qvtable.1", "gz"),
            doc + "copyright": ("LICENSE", "dep5")}
    if deb:
        tree[LINTIAN_OVERRIDE] = ("packaging/debian/lintian-overrides", None)
    for name in EXAMPLES:
        tree[doc + "examples/" + name] = ("examples/" + name, None)
    if os.path.exists(os.path.join(o.source, "README.md")):
        tree[doc + "README.md"] = ("README.md", None)
    if changelog:
        tree[doc + "changelog.gz"] = (None, "changelog")
    return tree


def dep5_licence(text):
    """The licence text of the one standalone License paragraph of a DEP-5 file."""
    paragraphs = text.split("\n\n")
    if not paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
        return None
    for paragraph in paragraphs[1:]:
        lines = paragraph.rstrip("\n").split("\n")
        if lines[0] == "License: Expat" and len(lines) > 1:
            return "\n".join("" if l == " ." else l[1:] for l in lines[1:]) + "\n"
    return None


def check_stored(o, c, what, data, source, how, maintainer=None):
    """That `data`, installed or packaged, is `source` stored as `how`."""
    if how == "gz":
        c.expect(gunzip_n9(data) == source, "%s is gzip -9n of its source" % what)
    elif how == "dep5":
        grant = source.decode()[source.decode().index("Permission is hereby granted"):]
        c.expect(dep5_licence(data.decode("utf-8", "replace")) == grant,
                 "%s is machine-readable and carries the licence of LICENSE" % what)
    elif how == "changelog":
        text = (gunzip_n9(data) or b"").decode("utf-8", "replace")
        c.expect(re.match(r"quorvex \(%s\) \w+; urgency=\w+\n" % re.escape(o.version), text)
                 is not None, "%s begins with an entry for version %s: %r" % (
                     what, o.version, text[:40]))
        signers = re.findall(r"^ -- (.*?)  \w{3}, \d", text, re.M)
        c.expect(signers and all(s == maintainer for s in signers),
                 "%s is signed by %r: %r" % (what, maintainer, signers))
    else:
        c.expect(data == source, "%s is its source byte for byte" % what)


def configured(build, name):
    """A cache variable of a configured build tree."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(r"^%s:\w+=(.*)$" % re.escape(name), f.read(), re.M)
    return m.group(1) if m else ""


def check_install(o, c, work):
    prefix = os.path.join(work, "prefix")
    if not c.expect(install_tree(o, prefix), "cmake --install succeeds"):
        return
    email = configured(o.build, "QUORVEX_MAINTAINER_EMAIL")
    tree = expected_tree(o, changelog=email != "")
    c.expect(files_under(prefix) == set(tree),
             "install tree holds %s, found %s" % (sorted(tree), sorted(files_under(prefix))))
    c.expect(not os.path.lexists(os.path.join(prefix, "share", "lintian")),
             "the install tree holds no lintian override (the Debian package alone has one)")
    for rel, (source, how) in sorted(tree.items()):
        if os.path.exists(os.path.join(prefix, rel)) and (source or how):
            check_stored(o, c, rel, read(os.path.join(prefix, rel)),
                         source and read(os.path.join(o.source, source)), how,
                         "Quorvex developers <%s>" % email)
    exe = os.path.join(prefix, "bin", "quorvex")
    c.expect(os.access(exe, os.X_OK), "bin/quorvex is executable")
    # The installed table tool makes a table the installed tool runs.
    qvtable = os.path.join(prefix, "bin", "qvtable")
    table = os.path.join(work, "semi.cxm")
    done = run([qvtable, "pairs", table, ",", ";"], cwd=work)
    c.expect(done.returncode == 0 and os.path.exists(table) and read(table) == b",;",
             "bin/qvtable writes a table: status %d, %r" % (done.returncode, done.stderr))

    # FILES in the man page: an installed copy's default table is P/bin/quorvex.cxm.
    sample = read(os.path.join(o.source, "examples", "sample.txt"))
    target = os.path.join(work, "in.txt")
    write(target, sample)
    default = os.path.join(os.path.realpath(prefix), "bin", "quorvex.cxm")
    done = run([exe, target], cwd=work)
    c.expect(done.returncode == 6 and done.stdout.endswith(
        texts.printed([texts.TABLE_OPEN % default])),
        "without a default table: status %d, printed %r" % (done.returncode, done.stdout))
    shutil.copy(os.path.join(prefix, "share/doc/quorvex/examples/rot13.cxm"), default)
    done = run([exe, target], cwd=work)
    c.expect(done.returncode == 0 and read(target) == rot13(sample),
             "P/bin/quorvex.cxm is the default table: status %d" % done.returncode)


def rendered(page, width="80"):
    env = dict(os.environ, LC_ALL="C", MANWIDTH=width, MANPAGER="cat", PAGER="cat",
               MAN_DISABLE_SECCOMP="1")
    done = run(["man", "-l", page], env=env)
    text = re.sub(rb".\x08", b"", done.stdout).decode("ascii", "replace")
    return done, text


def check_qvtable_manpage(o, c):
    """qvtable(1): clean, fits 80 columns, and lists every exit status the
    program has (its enum in src/qvtable.h)."""
    page = os.path.join(o.source, "docs", "qvtable.1")
    done = run(["groff", "-ww", "-z", "-man", page])
    c.expect(done.returncode == 0 and done.stdout == b"" and done.stderr == b"",
             "qvtable.1: groff -ww -z finds nothing, found %r" % (done.stdout + done.stderr))
    done, text = rendered(page)
    c.expect(done.returncode == 0 and done.stderr == b"",
             "qvtable.1: man -l renders cleanly: %r" % done.stderr)
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "SETS", "EXIT STATUS", "EXAMPLES"):
        c.expect(re.search(r"^%s$" % heading, text, re.M) is not None,
                 "qvtable.1: section %s is there" % heading)
    long_lines = [l for l in text.splitlines() if len(l) > 80]
    c.expect(not long_lines, "qvtable.1: no rendered line over 80 columns: %r" % long_lines[:3])
    with open(os.path.join(o.source, "src", "qvtable.h")) as f:
        statuses = [int(n) for n in re.findall(r"^\s+kQv\w+ = (\d+),", f.read(), re.M)]
    section = text[text.find("EXIT STATUS"):text.find("EXAMPLES")]
    listed = set(int(n) for n in re.findall(r"^ {7}(\d+)\b", section, re.M))
    c.expect(statuses and set(statuses) <= listed,
             "qvtable.1: EXIT STATUS lists %s, found %s" % (sorted(statuses), sorted(listed)))


def check_manpage(o, c, work):
    check_qvtable_manpage(o, c)
    page = os.path.join(o.source, "docs", "quorvex.1")
    done = run(["groff", "-ww", "-z", "-man", page])
    c.expect(done.returncode == 0 and done.stdout == b"" and done.stderr == b"",
             "groff -ww -z finds nothing, found %r" % (done.stdout + done.stderr))
    done, text = rendered(page)
    c.expect(done.returncode == 0 and done.stderr == b"",
             "man -l renders cleanly: status %d, %r" % (done.returncode, done.stderr))
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "TABLE FILE", "EXIT STATUS",
                    "FILES", "EXAMPLES"):
        c.expect(re.search(r"^%s$" % heading, text, re.M) is not None,
                 "section %s is there" % heading)
    flat = " ".join(text.split())
    c.expect("quorvex Filename [Tablefile]" in flat, "synopsis")
    listed = [(status, " ".join(message.split())) for status, message in sorted(texts.OUTCOMES.items())]
    c.expect(len(listed) >= 12, "the outcome table lists its outcomes (%d found)" % len(listed))
    for status, message in listed:
        # The page shows the usage text with its name, and each value as %s
        # or %i.
        shown = message.replace("%s Filename", "QUORVEX Filename")
        c.expect("%d %s" % (status, shown) in flat or
                 "%d %s" % (status, shown.replace("%s", "%i")) in flat,
                 "EXIT STATUS lists %d with %r" % (status, message))
    c.expect(texts.OVERSIZE in flat, "TABLE FILE quotes the oversize warning")
    c.expect("~/.local/bin/quorvex looks for ~/.local/bin/quorvex.cxm" in flat,
             "FILES names the default table by the file name's own extension")
    c.expect("/usr/bin/quorvex.cxm" not in flat and "give the table on the command line" in flat,
             "a packaged copy is given its table on the command line, no file goes into /usr/bin")
    for flag in ("--help", "-h", "--version", "/dev/stdin", "/proc/self/comm", "\\x0a"):
        c.expect(flag in flat, "the page speaks of %s" % flag)
    long_lines = [l for l in text.splitlines() if len(l) > 80]
    c.expect(not long_lines, "no rendered line over 80 columns: %r" % long_lines[:3])
    with open(page) as f:
        th = re.search(r"^\.TH \S+ \S+ (\S+)", f.read(), re.M)
    c.expect(th is not None and re.match(r"^\d{4}-\d{2}-\d{2}$", th.group(1)) is not None,
             ".TH carries a full date: %r" % (th.group(1) if th else None))


# An address of the reserved .test domain: the package the tests build.
TEST_EMAIL = "packager@quorvex.test"
# The package's SOURCE_DATE_EPOCH (2100-01-01): later than any build, so that
# no file's own time can pass for it.
DEB_EPOCH = 4102444800


def readelf(args, path):
    done = run(["readelf", "-W"] + args + [path])
    return done.stdout.decode("utf-8", "replace") if done.returncode == 0 else ""


# glibc functions that have a checked __*_chk form under _FORTIFY_SOURCE.
FORTIFIABLE = {"read", "pread", "pread64", "readlink", "readlinkat", "getcwd", "realpath",
               "memcpy", "memmove", "mempcpy", "memset", "strcpy", "stpcpy", "strncpy",
               "strcat", "strncat", "sprintf", "snprintf", "vsprintf", "vsnprintf", "printf",
               "fprintf", "vprintf", "vfprintf", "dprintf", "fgets", "fread", "gets", "recv",
               "recvfrom", "poll", "ppoll", "wcscpy", "wmemcpy", "confstr", "ttyname_r"}
# Those this program calls where no checked form can apply: read() and
# pread() fill a buffer handed through the platform layer, and memcpy()
# stores into a mapping of the file, whose sizes the compiler cannot know
# there; readlink() fills a static buffer with its own sizeof, which the
# compiler proves safe and so calls unchecked.
UNCHECKABLE = {"read", "pread", "pread64", "readlink", "memcpy"}
# A checked form: __*_chk, or __open_2 and kin (open with flags known only at
# run time).
CHECKED = re.compile(r"^__\w+_chk$|^__open(64)?(at)?(64)?_2$")


def check_hardening(o, c, work):
    if shutil.which("readelf") is None:
        skip("readelf (binutils) not found")
    header = readelf(["-h"], o.exe)
    c.expect(re.search(r"Type:\s+DYN ", header) is not None, "ELF type DYN (PIE)")
    dynamic = readelf(["-d"], o.exe)
    c.expect(re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic) is not None, "FLAGS_1 holds PIE")
    c.expect(re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) is not None
             or re.search(r"\(FLAGS_1\).*\bNOW\b", dynamic) is not None,
             "BIND_NOW: every symbol bound at start (-z now)")
    segments = readelf(["-l"], o.exe)
    c.expect(re.search(r"^\s+GNU_RELRO\s", segments, re.M) is not None,
             "a GNU_RELRO segment (-z relro)")
    # A static PIE: no shared library and no loader mapped at start, which
    # keeps a run's resident memory at the tool's own.
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", dynamic)
    c.expect(dynamic != "" and not needed and re.search(r"^\s+INTERP\s", segments, re.M) is None,
             "static: no NEEDED entry and no program interpreter (QUORVEX_STATIC); "
             "needs %s" % needed)
    # A static program imports nothing: what the tool's own code calls are
    # the undefined symbols of its objects (the core library, the POSIX
    # layer).
    calls, defined = set(), set()
    for path in o.objects:
        symbols = readelf(["-s"], path)
        c.expect(symbols != "", "readelf -s reads %s" % path)
        calls |= set(re.findall(r"\sUND (\w+)$", symbols, re.M))
        defined |= set(re.findall(r"\sFUNC\s+GLOBAL\s+\w+\s+\d+ (\w+)$", symbols, re.M))
    in_program = set(re.findall(r"\sFUNC\s+GLOBAL\s+\w+\s+\d+ (\w+)$",
                                readelf(["-s"], o.exe), re.M))
    c.expect(defined and defined <= in_program, "the objects are the program's: it holds "
             "every function they define; not: %s" % sorted(defined - in_program)[:5])
    calls -= defined
    c.expect("__stack_chk_fail" in calls, "the tool's code calls __stack_chk_fail "
             "(-fstack-protector-strong)")
    checked = sorted(i for i in calls if CHECKED.match(i))
    c.expect(checked != [], "some libc call takes its checked form (-D_FORTIFY_SOURCE)")
    unchecked = sorted((calls & FORTIFIABLE) - UNCHECKABLE)
    c.expect(not unchecked, "every fortifiable libc call is checked or one that cannot "
             "be; unchecked: %s" % unchecked)
    print("checked calls: %s" % checked)


def deb_folder(o):
    return os.path.join(o.build, "packaging-deb")


def check_deb_build(o, c, work):
    """Builds the Debian package from the sources in a scratch tree with a
    maintainer address, as a packager does; the deb and lintian checks use it."""
    top = deb_folder(o)
    shutil.rmtree(top, ignore_errors=True)
    build = os.path.join(top, "build")
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(DEB_EPOCH))
    env.pop("DEBEMAIL", None)
    env.pop("EMAIL", None)
    # First without an address: no placeholder goes in, cpack refuses.
    for email, out in (("", "refused"), (TEST_EMAIL, "out")):
        done = run([o.cmake, "-S", o.source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF", "-DQUORVEX_MAINTAINER_EMAIL=" + email], env=env)
        if not c.expect(done.returncode == 0, "configures: %s" % done.stderr.decode()):
            return
        done = run([o.cmake, "--build", build, "-j2"])
        if not c.expect(done.returncode == 0, "builds: %s" % (done.stdout + done.stderr).decode()):
            return
        done = run([o.cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                    "-B", os.path.join(top, out)], env=env)
        said = (done.stdout + done.stderr).decode()
        if email:
            c.expect(done.returncode == 0, "cpack -G DEB: %s" % said)
        else:
            made = [n for n in os.listdir(os.path.join(top, out)) if n.endswith(".deb")] \
                if os.path.isdir(os.path.join(top, out)) else []
            c.expect(done.returncode != 0 and "QUORVEX_MAINTAINER_EMAIL" in said and not made,
                     "without a maintainer address cpack -G DEB refuses, naming "
                     "QUORVEX_MAINTAINER_EMAIL: status %d, made %s" % (done.returncode, made))


def built_deb(o, c):
    out = os.path.join(deb_folder(o), "out")
    debs = [n for n in os.listdir(out) if n.endswith(".deb")] if os.path.isdir(out) else []
    c.expect(len(debs) == 1, "packaging_deb_build made one package, found %s" % debs)
    return os.path.join(out, debs[0]) if len(debs) == 1 else None


def check_deb(o, c, work):
    deb = built_deb(o, c)
    if deb is None:
        return
    arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    c.expect(os.path.basename(deb) == "quorvex_%s_%s.deb" % (o.version, arch),
             "file name %s" % os.path.basename(deb))

    info = run(["dpkg-deb", "-I", deb]).stdout.decode()
    fields = dict(re.findall(r"^ ([A-Za-z-]+): (.*)$", info, re.M))
    maintainer = "Quorvex developers <%s>" % TEST_EMAIL
    for field, pattern in (("Package", r"^quorvex$"), ("Version", "^%s$" % re.escape(o.version)),
                           ("Architecture", "^%s$" % re.escape(arch)),
                           ("Maintainer", "^%s$" % re.escape(maintainer)),
                           ("Description", r"^exchange bytes in a file in place"),
                           ("Section", r"^utils$")):
        c.expect(re.search(pattern, fields.get(field, "")) is not None,
                 "dpkg-deb -I shows %s matching %r, got %r" % (field, pattern, fields.get(field)))
    # The program is static: it depends on no library, and names the C
    # library's source it carries, at the version this machine links.
    c.expect("Depends" not in fields and "Pre-Depends" not in fields,
             "no Depends (a static program), got %r" % fields.get("Depends"))
    libc = run(["dpkg-query", "-W", "--showformat=${source:Package} (= ${source:Version})",
                "libc6-dev"]).stdout.decode()
    c.expect(libc.startswith("glibc (= ") and fields.get("Built-Using") == libc,
             "Built-Using is %r, got %r" % (libc, fields.get("Built-Using")))

    # Every member, the package's root "./" included, carries SOURCE_DATE_EPOCH.
    for part in ("--ctrl-tarfile", "--fsys-tarfile"):
        with tarfile.open(fileobj=io.BytesIO(run(["dpkg-deb", part, deb]).stdout)) as tar:
            stamps = {"./" + m.name if m.name != "." else "./": int(m.mtime)
                      for m in tar.getmembers()}
        other = sorted(n for n, t in stamps.items() if t != DEB_EPOCH)
        c.expect(stamps and not other, "dpkg-deb %s: every member's time is SOURCE_DATE_EPOCH "
                 "%d; not: %s" % (part, DEB_EPOCH, ["%s %d" % (n, stamps[n]) for n in other]))
    listing = run(["dpkg-deb", "-c", deb]).stdout.decode()
    files = {}
    kib = 0  # Installed-Size as dpkg counts it: started KiB per file, 1 per folder
    for line in listing.splitlines():
        parts = line.split()
        if parts and not parts[0].startswith("d"):
            files[parts[-1][2:]] = (parts[0], parts[1])
            kib += (int(parts[2]) + 1023) // 1024
        elif parts:
            c.expect(parts[0] == "drwxr-xr-x", "folder %s is 0755: %s" % (parts[-1], parts[0]))
            kib += 1
    c.expect(fields.get("Installed-Size") == str(kib),
             "Installed-Size %r, the contents make %d" % (fields.get("Installed-Size"), kib))
    tree = {"usr/" + rel: v for rel, v in expected_tree(o, changelog=True, deb=True).items()}
    c.expect(set(files) == set(tree), "dpkg-deb -c lists %s, got %s" % (sorted(tree), sorted(files)))
    for program in ("usr/bin/quorvex", "usr/bin/qvtable"):
        c.expect(files.get(program) == ("-rwxr-xr-x", "root/root"),
                 "%s is root's and executable: %r" % (program, files.get(program)))

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    for rel, (source, how) in sorted(tree.items()):
        if os.path.exists(os.path.join(root, rel)) and (source or how):
            check_stored(o, c, "package's " + rel, read(os.path.join(root, rel)),
                         source and read(os.path.join(o.source, source)), how, maintainer)
    program = os.path.join(root, "usr/bin/quorvex")
    sections = readelf(["-S"], program)
    c.expect(sections != "" and ".comment" not in sections and ".symtab" not in sections,
             "the packaged program is stripped, without .comment")
    done = run([program])
    c.expect(done.returncode == 2, "the packaged program runs (usage, status %d)" % done.returncode)
    done = run([os.path.join(root, "usr/bin/qvtable")])
    c.expect(done.returncode == 2, "the packaged qvtable runs (usage, status %d)" % done.returncode)


def check_lintian(o, c, work):
    if shutil.which("lintian") is None:
        skip("lintian not found (Debian: lintian)")
    deb = built_deb(o, c)
    if deb is None:
        return
    # Info tags too: each one is fixed, or overridden in
    # packaging/debian/lintian-overrides with its reason.  The overrides
    # are shown (O:) by a run of their own: with them shown, lintian fails
    # on an overridden warning too.
    shown = run(["lintian", "--display-info", "--show-overrides", deb])
    sys.stdout.write(shown.stdout.decode("utf-8", "replace"))
    done = run(["lintian", "--display-info", "--fail-on", "error,warning", deb])
    report = done.stdout.decode("utf-8", "replace")
    sys.stdout.write(report)
    tags = [l for l in report.splitlines() if re.match(r"^[EWIX]: ", l)]
    c.expect(done.returncode == 0 and not tags,
             "lintian: status %d, tags %s" % (done.returncode, tags))


STAND_IN = """cmake_minimum_required(VERSION 3.25)
project(quorvex VERSION {version} LANGUAGES NONE)
set(QUORVEX_PLATFORM "{platform}")
set(QUORVEX_DELIVERABLE "{deliverable}")
set(QUORVEX_QVTABLE_DELIVERABLE "{qvtable}")
include("{source}/cmake/packaging.cmake")
"""


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def is_8_3(name):
    return re.match(r"^[^.]{1,8}(\.[^.]{1,3})?$", name) is not None


def check_archive(o, c, platform, archive, program, program_bytes, qvtable, qvtable_bytes):
    """Opens a ZIP of a cross build: its names, the programs, the licence, the
    read-me, the table tool's man page and the examples, and the line ends of
    each text."""
    licence = read(os.path.join(o.source, "LICENSE"))
    want = {"quorvex/" + program: program_bytes, "quorvex/LICENSE.TXT": crlf(licence),
            "quorvex/" + qvtable: qvtable_bytes,
            "quorvex/QVTABLE.1": crlf(read(os.path.join(o.source, "docs", "qvtable.1")))}
    for name in EXAMPLES:
        data = read(os.path.join(o.source, "examples", name))
        want["quorvex/examples/" + name] = data if name in TABLES else crlf(data)
    with zipfile.ZipFile(archive) as z:
        got = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    readme = got.pop("quorvex/README.TXT", None)
    c.expect(set(got) == set(want), "%s: ZIP holds %s and README.TXT, got %s" % (
        platform, sorted(want), sorted(got)))
    for name in sorted(set(got) & set(want)):
        c.expect(got[name] == want[name], "%s: %s as expected%s" % (
            platform, name, " (CR LF)" if name.lower().endswith(".txt") else ""))
    if c.expect(readme is not None, "%s: a README.TXT" % platform):
        lines = readme.split(b"\r\n")
        c.expect(readme.endswith(b"\r\n") and all(b"\n" not in l and b"\r" not in l for l in lines),
                 "%s: README.TXT ends every line in CR LF" % platform)
        c.expect(all(len(l) < 80 for l in lines) and len(lines) < 40,
                 "%s: README.TXT is short, lines fit an 80-column screen" % platform)
        text = readme.decode("ascii", "replace")
        c.expect(("%s Filename [Tablefile]" % program) in text and "MIT" in text
                 and "LICENSE.TXT" in text,
                 "%s: README.TXT gives the usage and names the licence" % platform)
        c.expect(qvtable in text and "QVTABLE.1" in text,
                 "%s: README.TXT names %s and its manual" % (platform, qvtable))
    if platform == "dos":
        names = set(got) | {"quorvex/README.TXT"}
        c.expect(all(is_8_3(part) for name in names for part in name.split("/")),
                 "dos: every name keeps to 8.3: %s" % sorted(names))


def check_zip(o, c, work):
    """The ZIP step of both cross builds, with a stand-in program, so that a
    build without the cross toolchains still checks it."""
    for platform, program, qvtable in (("win32", "quorvex.exe", "qvtable.exe"),
                                       ("dos", "QUORVEX.EXE", "QVTABLE.EXE")):
        top = os.path.join(work, platform)
        project, build = os.path.join(top, "project"), os.path.join(top, "build")
        os.makedirs(os.path.join(top, "bin"))
        os.makedirs(project)
        # A stand-in program with line ends and every byte value: it must
        # come through untouched.
        deliverable = os.path.join(top, "bin", program)
        write(deliverable, b"MZ\r\n\n" + bytes(range(256)))
        table_tool = os.path.join(top, "bin", qvtable)
        write(table_tool, b"MZ\n\r\n" + bytes(range(255, -1, -1)))
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write(STAND_IN.format(version=o.version, platform=platform,
                                    deliverable=deliverable, qvtable=table_tool,
                                    source=o.source))
        done = run([o.cmake, "-S", project, "-B", build])
        if not c.expect(done.returncode == 0 and done.stderr == b"",
                        "%s: stand-in configures: %s" % (platform, done.stderr.decode())):
            continue
        done = run([o.cpack], cwd=build)
        archive = os.path.join(build, "quorvex-%s-%s.zip" % (o.version, platform))
        if c.expect(done.returncode == 0 and os.path.exists(archive),
                    "%s: cpack makes %s: %s" % (platform, os.path.basename(archive),
                                                (done.stdout + done.stderr).decode())):
            check_archive(o, c, platform, archive, program, read(deliverable), qvtable,
                          read(table_tool))


def check_zip_built(o, c, work):
    """cpack in a cross build's tree, and the ZIP it makes opened."""
    out = os.path.join(work, "out")
    done = run([o.cpack, "--config", os.path.join(o.build, "CPackConfig.cmake"), "-B", out])
    archive = os.path.join(out, "quorvex-%s-%s.zip" % (o.version, o.platform))
    if c.expect(done.returncode == 0 and os.path.exists(archive),
                "cpack makes %s: %s" % (os.path.basename(archive),
                                        (done.stdout + done.stderr).decode())):
        qvtable = "QVTABLE.EXE" if o.platform == "dos" else "qvtable.exe"
        check_archive(o, c, o.platform, archive, os.path.basename(o.exe), read(o.exe), qvtable,
                      read(os.path.join(os.path.dirname(o.exe), qvtable)))


CHECKS = {"examples": check_examples, "install": check_install, "manpage": check_manpage,
          "hardening": check_hardening, "deb-build": check_deb_build, "deb": check_deb,
          "lintian": check_lintian, "zip": check_zip, "zip-built": check_zip_built}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--exe", help="the built quorvex")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", help="the native build tree")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--platform", help="zip-built: win32 or dos")
    parser.add_argument("--objects", nargs="+", default=[],
                        help="hardening: the tool's object files and static libraries")
    parser.add_argument("--needs", nargs="*", default=[],
                        help="program:package pairs the check runs (skipped without them)")
    o = parser.parse_args()
    o.version = texts.VERSION
    need_tools(o.needs)
    for name in ("source", "exe", "build"):
        if getattr(o, name):
            setattr(o, name, os.path.abspath(getattr(o, name)))
    o.objects = [os.path.abspath(p) for p in o.objects]
    c = Checks()
    work = tempfile.mkdtemp(prefix="quorvex_pkg_")
    try:
        CHECKS[o.check](o, c, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s: %d passed, %d failed" % (o.check, c.passed, len(c.failed)))
    return 1 if c.failed or not c.passed else 0


if __name__ == "__main__":
    sys.exit(main())
