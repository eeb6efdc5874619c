#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks quorvex.exe from its PE image, without Wine: a 32-bit Windows
console program that imports from KERNEL32.dll and msvcrt.dll and nothing
else (no libgcc, libstdc++, libssp or winpthread DLL, no other system DLL:
the stack guard's seed needs no bcrypt.dll);
ASLR (with its relocations), DEP, terminal-server awareness and no SEH
handler in the image; no time stamp in the header; and its resources: the
manifest (asInvoker, Windows 7 to 11, long paths) and the version
information, whose versions match the banner's."""
import argparse
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

from qvtest import texts

ALLOWED = {"KERNEL32.dll", "msvcrt.dll"}
FLAGS = {0x0040: "DYNAMIC_BASE", 0x0100: "NX_COMPAT", 0x0400: "NO_SEH",
         0x8000: "TERMINAL_SERVER_AWARE"}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
RT_VERSION, RT_MANIFEST = 16, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


class Image:
    """The few parts of a PE32 image this check reads."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit("not a PE image")
        sections, self.timestamp = struct.unpack_from("<HI", data, pe + 6)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        directories = opt + 96
        self.directory = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, rsize), raw))

    def at(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise SystemExit("RVA 0x%x lies in no section" % rva)

    def resources(self):
        """{(type, id): bytes} of the resource tree (numeric ids only)."""
        rva = self.directory[2][0]
        if rva == 0:
            return {}
        base = self.at(rva)
        found = {}

        def entries(offset):
            named, numbered = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                yield key, target

        for type_id, types in entries(0):
            for name_id, names in entries(types & 0x7FFFFFFF):
                for _, leaf in entries(names & 0x7FFFFFFF):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.at(data_rva)
                    found[(type_id, name_id)] = self.data[start:start + size]
        return found


def version_tree(data, offset=0):
    """One VS_VERSIONINFO node: (key, value bytes, text?, children)."""
    length, value_length, text = struct.unpack_from("<HHH", data, offset)
    end = offset + 6
    while data[end:end + 2] != b"\0\0":
        end += 2
    key = data[offset + 6:end].decode("utf-16-le")
    value_at = (end + 2 + 3) & ~3
    value_size = value_length * 2 if text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < offset + length:
        node = version_tree(data, child)
        children.append(node)
        child = (child + node[4] + 3) & ~3
    return key, value, text, children, length


def version_strings(data):
    strings = {}
    for block in version_tree(data)[3]:
        if block[0] == "StringFileInfo":
            for table in block[3]:
                for key, value, _, _, _ in table[3]:
                    strings[key] = value.decode("utf-16-le").rstrip("\0")
    return strings


def check_manifest(text, problems):
    root = ET.fromstring(text)
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append("manifest requests execution level %s, expected asInvoker" % levels)
    ids = {e.get("Id") for e in root.iter(COMPAT + "supportedOS")}
    if ids != set(SUPPORTED_OS):
        problems.append("manifest names supported systems %s, expected %s" % (
            sorted(ids), sorted(SUPPORTED_OS)))
    long_paths = [e.text for e in root.iter(SETTINGS_2016 + "longPathAware")]
    if long_paths != ["true"]:
        problems.append("manifest's longPathAware is %s, expected true" % long_paths)


def check_version(data, banner_version, problems):
    key, fixed, _, _, _ = version_tree(data)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
        problems.append("version resource is malformed")
        return
    major, minor = (int(p) for p in banner_version.split("."))
    want = ((major << 16) | minor, 0)
    if (file_ms, file_ls) != want or (product_ms, product_ls) != want:
        problems.append("fixed file/product version %x.%x/%x.%x, expected %x.%x" % (
            file_ms, file_ls, product_ms, product_ls, want[0], want[1]))
    strings = version_strings(data)
    for name in ("FileVersion", "ProductVersion"):
        if strings.get(name) != banner_version:
            problems.append("%s is %r, expected the banner's %r" % (
                name, strings.get(name), banner_version))
    for name in ("FileDescription", "LegalCopyright", "ProductName", "OriginalFilename"):
        if not strings.get(name):
            problems.append("version information lacks %s" % name)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("exe")
    options = parser.parse_args()
    header = subprocess.run([options.objdump, "-p", options.exe], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, check=True).stdout.decode("latin-1")
    with open(options.exe, "rb") as f:
        image = Image(f.read())

    problems = []
    imports = set(re.findall(r"^\s*DLL Name: (\S+)\s*$", header, re.M))
    if imports != ALLOWED:
        problems.append("imports from %s, expected exactly %s" % (sorted(imports), sorted(ALLOWED)))
    if image.magic != 0x10B:
        problems.append("not a 32-bit (PE32) image")
    if image.subsystem != 3:
        problems.append("not a console (CUI) program")
    for bit, name in FLAGS.items():
        if not image.dll_characteristics & bit:
            problems.append("%s is not set" % name)
    if image.directory[5][1] == 0:
        problems.append("no relocations: the image cannot be moved, so ASLR does nothing")
    if image.timestamp != 0:
        problems.append("the header holds a time stamp (0x%x)" % image.timestamp)
    resources = image.resources()
    manifest = resources.get((RT_MANIFEST, 1))
    if manifest is None:
        problems.append("no manifest resource (type 24, id 1)")
    else:
        check_manifest(manifest, problems)
    versions = [data for (kind, _), data in resources.items() if kind == RT_VERSION]
    if len(versions) != 1:
        problems.append("%d version resources, expected 1" % len(versions))
    else:
        check_version(versions[0], texts.VERSION, problems)

    for p in problems:
        print("FAILED " + p)
    if not problems:
        print("ok     PE32 console program importing from %s; %s; manifest and version %s" % (
            ", ".join(sorted(imports)), ", ".join(FLAGS.values()), texts.VERSION))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
