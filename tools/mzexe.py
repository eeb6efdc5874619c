#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes and checks the MZ header of QUORVEX.EXE.

  mzexe.py write PROGRAM.ELF OUT.EXE   build the DOS program from the linked ELF
  mzexe.py check PROGRAM.ELF OUT.EXE   report the segment sizes and fail when
                                       the program breaks the small model

The ELF comes from the linker script src/platform/dos/dos16.ld: the load
image is the code segment followed, from a paragraph boundary, by the data
segment's initialised part; .bss and the stack take memory that the header's
minimum allocation asks DOS for.  The image needs no relocation: the start-up
finds its data segment from CS.
"""
import struct
import sys

SEGMENT = 0x10000
HEADER_SIZE = 32  # the 28 bytes of the MZ header, padded to a paragraph


def read_elf(path):
    """The load image bytes and the linker's symbols of a 32-bit ELF file."""
    with open(path, "rb") as f:
        elf = f.read()
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 1:
        raise SystemExit("%s: not a 32-bit little-endian ELF file" % path)
    phoff, shoff = struct.unpack_from("<II", elf, 28)
    phentsize, phnum, shentsize, shnum = struct.unpack_from("<HHHH", elf, 42)

    sections = [struct.unpack_from("<IIIIIIIIII", elf, shoff + i * shentsize)
                for i in range(shnum)]
    symbols = {}
    for sh in sections:
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[sh[6]]
        names = elf[strtab[4]:strtab[4] + strtab[5]]
        for at in range(sh[4], sh[4] + sh[5], 16):
            name, value = struct.unpack_from("<II", elf, at)
            symbols[names[name:names.index(b"\0", name)].decode()] = value

    size = symbols["__image_size"]
    image = bytearray(size)
    for i in range(phnum):
        kind, offset, _, paddr, filesz, _ = struct.unpack_from("<IIIIII", elf, phoff + i * phentsize)
        if kind == 1 and filesz:  # PT_LOAD
            if paddr + filesz > size:
                raise SystemExit("%s: loadable bytes beyond the image" % path)
            image[paddr:paddr + filesz] = elf[offset:offset + filesz]
    return bytes(image), symbols


def layout(symbols):
    """Sizes of the program's parts, in bytes."""
    code = symbols["__code_size"]
    return {
        "code": code,
        "data": symbols["__data_size"],
        "bss": symbols["__bss_end"] - symbols["__bss_start"],
        "stack": symbols["__stack_size"],
        "data_segment": symbols["__stack_top"],
        "image": symbols["__image_size"],
        "entry": symbols["_start"],
        "data_paras": symbols["__data_paras"],
    }


def header(parts):
    file_size = HEADER_SIZE + parts["image"]
    # Memory past the image: the rest of .data's paragraph, .bss, the stack.
    extra = parts["data_paras"] * 16 + parts["data_segment"] - parts["image"]
    min_alloc = (extra + 15) // 16
    fields = struct.pack(
        "<2sHHHHHHHHHHHHH", b"MZ",
        file_size % 512, (file_size + 511) // 512,
        0,                        # relocations
        HEADER_SIZE // 16,
        min_alloc, min_alloc,     # take only what the program needs
        parts["data_paras"], parts["data_segment"] & 0xFFFF,  # SS:SP
        0,                        # checksum
        parts["entry"], 0,        # CS:IP, CS relative to the image
        0x1C, 0)                  # relocation table offset, overlay
    return fields + bytes(HEADER_SIZE - len(fields))


def check(parts, image, exe):
    """Problems of the finished program, as texts; none means it is sound."""
    problems = []
    if parts["code"] > SEGMENT:
        problems.append("code is %d bytes, more than one 64 KiB segment" % parts["code"])
    if parts["data_segment"] >= SEGMENT:
        problems.append("data + .bss + stack are %d bytes, more than one 64 KiB segment"
                        % parts["data_segment"])
    if exe[:HEADER_SIZE] != header(parts):
        problems.append("the EXE header does not match the linked program")
    if exe[HEADER_SIZE:] != image:
        problems.append("the EXE's load image is not the linked program")
    magic, last, pages, _, paras, min_alloc, _, ss, sp, _, ip, cs = struct.unpack_from(
        "<2sHHHHHHHHHHH", exe)
    loaded = pages * 512 - (512 - last if last else 0) - paras * 16
    if magic != b"MZ" or loaded != len(exe) - paras * 16:
        problems.append("the EXE's size fields do not match its length")
    if ss * 16 + (sp or SEGMENT) > loaded + min_alloc * 16:
        problems.append("the stack top lies beyond the memory DOS allocates")
    if cs != 0 or ip >= parts["code"]:
        problems.append("the entry point lies outside the code")
    return problems


def main(argv):
    if len(argv) != 4 or argv[1] not in ("write", "check"):
        raise SystemExit(__doc__)
    image, symbols = read_elf(argv[2])
    parts = layout(symbols)
    if argv[1] == "write":
        with open(argv[3], "wb") as f:
            f.write(header(parts) + image)
        return 0

    with open(argv[3], "rb") as f:
        exe = f.read()
    print("QUORVEX.EXE: %d bytes" % len(exe))
    print("code segment: %d bytes of 65536" % parts["code"])
    print("data segment: %d bytes of 65536 (data %d, .bss %d, stack %d)" % (
        parts["data_segment"], parts["data"], parts["bss"], parts["stack"]))
    problems = check(parts, image, exe)
    for p in problems:
        print("FAILED: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
