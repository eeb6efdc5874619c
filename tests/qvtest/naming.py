# SPDX-License-Identifier: MIT
"""The tool's own naming rules, written once for every driver, so that
expectations never come from some other rule (os.path.splitext, say)."""


def default_table(program_path, dos_like=False):
    """The table a run given no table file opens, from the program's path.

    Windows and DOS: everything up to the last "." of the whole path, then
    ".cxm" (the whole path when it holds no "."), so a dot in a folder name
    counts there.  POSIX: the same for the file name alone, from the last
    "." after the last "/" that has something besides dots before it in the
    file name (".quorvex" has no extension), else ".cxm" appended."""
    dot = program_path.rfind(".")
    if not dos_like:
        start = program_path.rfind("/") + 1
        if dot < start or program_path[start:dot].strip(".") == "":
            dot = -1
    return (program_path[:dot] if dot >= 0 else program_path) + ".cxm"


def program_name(program_path):
    """The name the usage text shows: the file name without drive, folders
    or the part from its last ".", with ASCII letters upper-cased."""
    path = program_path
    if len(path) >= 2 and path[1] == ":" and path[0].isascii() and path[0].isalpha():
        path = path[2:]
    name = path[max(path.rfind("/"), path.rfind("\\")) + 1:]
    if "." in name:
        name = name[:name.rfind(".")]
    return "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in name)
