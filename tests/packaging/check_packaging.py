#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks what a user gets beside the binary: the example tables, the install
tree, the man page, the Debian package and the ZIP packages of the cross
builds (made here with a stand-in program, since this build has none).

    check_packaging.py CHECK --exe E --source S --build B --cmake C --cpack P

CHECK is one of: examples, install, manpage, deb, zip.  Prints
"N passed, N failed" and exits non-zero when something failed.
"""
import argparse
import codecs
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

TABLES = {"rot13.cxm": 26, "rot47.cxm": 47, "case.cxm": 26}
EXAMPLES = sorted(TABLES) + ["sample.txt"]
WARNING = ("Table file size exceeds buffersize, all data after the first "
           "512 bytes were ignored.")
USAGE = ["Filename Tablefile",
         "Tablefile is optional, by default a .cxm named after this executable is used"]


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


def done_line(count):
    return b"Done, %d character(s) has been swapped.\n" % count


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
                         and done.stdout.endswith(done_line(swapped))
                         and read(target) == expected,
                         "%s on %s, run %d: status %d, printed %r" % (
                             table, name, round_, done.returncode, done.stdout[-60:]))


def install_tree(o, prefix):
    done = run([o.cmake, "--install", o.build, "--prefix", prefix])
    if done.returncode != 0:
        sys.stdout.write(done.stdout.decode() + done.stderr.decode())
    return done.returncode == 0


def expected_tree(o):
    tree = {"bin/quorvex": None, "share/man/man1/quorvex.1": "docs/quorvex.1"}
    for name in EXAMPLES:
        tree["share/quorvex/examples/" + name] = "examples/" + name
    if os.path.exists(os.path.join(o.source, "README.md")):
        tree["share/doc/quorvex/README.md"] = "README.md"
    return tree


def check_install(o, c, work):
    # The default table is named from the whole path, dots included, so the
    # prefix must hold none for it to land in P/bin.
    prefix = os.path.join(work, "prefix")
    if not c.expect(install_tree(o, prefix), "cmake --install succeeds"):
        return
    tree = expected_tree(o)
    c.expect(files_under(prefix) == set(tree),
             "install tree holds %s, found %s" % (sorted(tree), sorted(files_under(prefix))))
    for rel, source in sorted(tree.items()):
        if source is not None and os.path.exists(os.path.join(prefix, rel)):
            c.expect(read(os.path.join(prefix, rel)) == read(os.path.join(o.source, source)),
                     "%s is %s byte for byte" % (rel, source))
    exe = os.path.join(prefix, "bin", "quorvex")
    c.expect(os.access(exe, os.X_OK), "bin/quorvex is executable")

    # FILES in the man page: an installed copy's default table is P/bin/quorvex.cxm.
    sample = read(os.path.join(o.source, "examples", "sample.txt"))
    target = os.path.join(work, "in.txt")
    write(target, sample)
    if "." in os.path.realpath(prefix):
        print("note: %s holds a dot; default table not checked" % prefix)
        return
    default = os.path.join(os.path.realpath(prefix), "bin", "quorvex.cxm")
    done = run([exe, target], cwd=work)
    c.expect(done.returncode == 6 and done.stdout.endswith(
        b"Unable to open the table file: %s\n" % default.encode()),
        "without a default table: status %d, printed %r" % (done.returncode, done.stdout))
    shutil.copy(os.path.join(prefix, "share/quorvex/examples/rot13.cxm"), default)
    done = run([exe, target], cwd=work)
    c.expect(done.returncode == 0 and read(target) == rot13(sample),
             "P/bin/quorvex.cxm is the default table: status %d" % done.returncode)


def rendered(page, width="80"):
    env = dict(os.environ, LC_ALL="C", MANWIDTH=width, MANPAGER="cat", PAGER="cat",
               MAN_DISABLE_SECCOMP="1")
    done = run(["man", "-l", page], env=env)
    text = re.sub(rb".\x08", b"", done.stdout).decode("ascii", "replace")
    return done, text


def outcomes(main_cpp):
    """(status, message) from the outcome list at the top of main.cpp."""
    with open(main_cpp) as f:
        return [(int(m.group(1)), m.group(2)) for m in
                re.finditer(r'^//\s+(\d+)\s+"(.*)"$', f.read(), re.M)]


def check_manpage(o, c, work):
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
    listed = outcomes(os.path.join(o.source, "src", "main.cpp"))
    c.expect(len(listed) >= 10, "main.cpp lists its quoted outcomes (%d found)" % len(listed))
    for status, message in listed:
        c.expect("%d %s" % (status, message) in flat,
                 "EXIT STATUS lists %d with %r" % (status, message))
    c.expect("2 QUORVEX " + " ".join(USAGE) in flat, "EXIT STATUS shows the usage text")
    c.expect(WARNING in flat, "TABLE FILE quotes the oversize warning")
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


def check_deb(o, c, work):
    out = os.path.join(work, "out")
    done = run([o.cpack, "-G", "DEB", "--config", os.path.join(o.build, "CPackConfig.cmake"),
                "-B", out])
    debs = [n for n in os.listdir(out) if n.endswith(".deb")] if os.path.isdir(out) else []
    if not c.expect(done.returncode == 0 and len(debs) == 1,
                    "cpack -G DEB makes one package: %s" % (done.stdout + done.stderr).decode()):
        return
    deb = os.path.join(out, debs[0])
    arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    c.expect(debs[0] == "quorvex_%s_%s.deb" % (o.version, arch), "file name %s" % debs[0])

    info = run(["dpkg-deb", "-I", deb]).stdout.decode()
    fields = dict(re.findall(r"^ ([A-Za-z-]+): (.*)$", info, re.M))
    for field, pattern in (("Package", r"^quorvex$"), ("Version", "^%s$" % re.escape(o.version)),
                           ("Architecture", "^%s$" % re.escape(arch)),
                           ("Maintainer", r"^.+ <[^>]+@[^>]+>$"),
                           ("Description", r"^exchange bytes in a file in place"),
                           ("Depends", r"(^|, )libc6( |,|$)"), ("Section", r"^utils$")):
        c.expect(re.search(pattern, fields.get(field, "")) is not None,
                 "dpkg-deb -I shows %s matching %r, got %r" % (field, pattern, fields.get(field)))

    listing = run(["dpkg-deb", "-c", deb]).stdout.decode()
    files = {}
    for line in listing.splitlines():
        parts = line.split()
        if parts and not parts[0].startswith("d"):
            files[parts[-1][2:]] = (parts[0], parts[1])
    tree = {"usr/" + rel: source for rel, source in expected_tree(o).items()}
    c.expect(set(files) == set(tree), "dpkg-deb -c lists %s, got %s" % (sorted(tree), sorted(files)))
    c.expect(files.get("usr/bin/quorvex") == ("-rwxr-xr-x", "root/root"),
             "usr/bin/quorvex is root's and executable: %r" % (files.get("usr/bin/quorvex"),))

    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    for rel, source in sorted(tree.items()):
        if source is not None and os.path.exists(os.path.join(root, rel)):
            c.expect(read(os.path.join(root, rel)) == read(os.path.join(o.source, source)),
                     "package's %s is %s" % (rel, source))
    done = run([os.path.join(root, "usr/bin/quorvex")])
    c.expect(done.returncode == 2, "the packaged program runs (usage, status %d)" % done.returncode)


STAND_IN = """cmake_minimum_required(VERSION 3.25)
project(quorvex VERSION {version} LANGUAGES NONE)
set(QUORVEX_PLATFORM "{platform}")
set(QUORVEX_DELIVERABLE "{deliverable}")
include("{source}/cmake/packaging.cmake")
"""


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def is_8_3(name):
    return re.match(r"^[^.]{1,8}(\.[^.]{1,3})?$", name) is not None


def check_zip(o, c, work):
    readme = b"# Quorvex\n\nMixed line ends\r\nstay one CR LF each.\nLast line"
    for platform, program in (("win32", "quorvex.exe"), ("dos", "QUORVEX.EXE")):
        top = os.path.join(work, platform)
        project, build = os.path.join(top, "project"), os.path.join(top, "build")
        os.makedirs(os.path.join(top, "bin"))
        os.makedirs(project)
        # A stand-in program with line ends and every byte value: it must
        # come through untouched.
        deliverable = os.path.join(top, "bin", program)
        write(deliverable, b"MZ\r\n\n" + bytes(range(256)))
        write(os.path.join(top, "README.md"), readme)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write(STAND_IN.format(version=o.version, platform=platform,
                                    deliverable=deliverable, source=o.source))
        done = run([o.cmake, "-S", project, "-B", build,
                    "-DQUORVEX_README=" + os.path.join(top, "README.md")])
        if not c.expect(done.returncode == 0 and done.stderr == b"",
                        "%s: stand-in configures: %s" % (platform, done.stderr.decode())):
            continue
        done = run([o.cpack], cwd=build)
        archive = os.path.join(build, "quorvex-%s-%s.zip" % (o.version, platform))
        if not c.expect(done.returncode == 0 and os.path.exists(archive),
                        "%s: cpack makes %s: %s" % (platform, os.path.basename(archive),
                                                    (done.stdout + done.stderr).decode())):
            continue
        want = {"quorvex/" + program: read(deliverable), "quorvex/README.TXT": crlf(readme)}
        for name in EXAMPLES:
            data = read(os.path.join(o.source, "examples", name))
            want["quorvex/examples/" + name] = data if name in TABLES else crlf(data)
        with zipfile.ZipFile(archive) as z:
            got = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        c.expect(set(got) == set(want), "%s: ZIP holds %s, got %s" % (
            platform, sorted(want), sorted(got)))
        for name in sorted(set(got) & set(want)):
            c.expect(got[name] == want[name], "%s: %s as expected%s" % (
                platform, name, " (CR LF)" if name.endswith(".TXT") or name.endswith(".txt") else ""))
        if platform == "dos":
            c.expect(all(is_8_3(part) for name in got for part in name.split("/")),
                     "dos: every name keeps to 8.3: %s" % sorted(got))


CHECKS = {"examples": check_examples, "install": check_install, "manpage": check_manpage,
          "deb": check_deb, "zip": check_zip}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--exe", help="the built quorvex")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", help="the native build tree")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--version", required=True, help="the project's version")
    o = parser.parse_args()
    for name in ("source", "exe", "build"):
        if getattr(o, name):
            setattr(o, name, os.path.abspath(getattr(o, name)))
    c = Checks()
    # No dot in the work folder: the default-table check depends on it.
    base = tempfile.gettempdir()
    work = tempfile.mkdtemp(prefix="quorvex_pkg_", dir=base if "." not in base else "/tmp")
    try:
        CHECKS[o.check](o, c, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s: %d passed, %d failed" % (o.check, c.passed, len(c.failed)))
    return 1 if c.failed or not c.passed else 0


if __name__ == "__main__":
    sys.exit(main())
