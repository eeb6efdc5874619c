# SPDX-License-Identifier: MIT
"""The shared e2e case table (tests/e2e/cases.json) on FreeDOS.

run_cases.py prepares one host folder per case (c001, c002, ...); this
runner copies them onto a FAT16 disk as C:\\C001, ..., runs every case in
one FreeDOS boot, and copies each folder's files back over the host folder,
so that run_cases.py checks the files as for any other runner.  A file the
case marks read-only gets the FAT read-only attribute.  With ERRTO.COM
(tests/freedos/errto.S, named by QUORVEX_FREEDOS_ERRTO) each case runs
under it, and its standard error comes back as well.
"""
import os
import stat
import tempfile

from qvtest import freedos_machine as machine


def _host_files(folder):
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = path
    return found


def errto():
    """ERRTO.COM's bytes, or None when QUORVEX_FREEDOS_ERRTO names none."""
    path = os.environ.get("QUORVEX_FREEDOS_ERRTO")
    if not path:
        return None
    with open(path, "rb") as f:
        return f.read()


def run_freedos(exe_paths, items, timeout, command_line, program_command_line=None):
    """`command_line(exe, folder, args)` is the line typed for a case;
    `program_command_line`, the same starting with the program's file name
    and extension, for ERRTO.COM."""
    if not items:
        return []
    launcher = errto() if program_command_line else None
    files, attributes, folders, steps = {}, {}, [], []
    for exe, (folder, args, runs) in zip(exe_paths, items):
        top = os.path.basename(folder).upper()
        for root, dirs, names in os.walk(folder):
            for name in dirs:
                folders.append(top + "/" + os.path.relpath(os.path.join(root, name), folder).upper())
        for rel, path in _host_files(folder).items():
            target = top + "/" + rel.upper()
            with open(path, "rb") as f:
                files[target] = f.read()
            if not os.stat(path).st_mode & stat.S_IWUSR:
                attributes[target] = "+r"
        if launcher:
            steps.append({"dir": "\\" + top, "command": program_command_line(exe, folder, args),
                          "repeat": runs, "stderr": True})
        else:
            steps.append({"dir": "\\" + top, "command": command_line(exe, folder, args), "repeat": runs})
    with tempfile.TemporaryDirectory(prefix="freedos-", dir=os.environ.get("QUORVEX_E2E_TMP")) as work:
        results, after = machine.run_steps(work, files, steps, timeout + 2 * len(steps),
                                           attributes=attributes,
                                           folders=[os.path.basename(i[0]).upper() for i in items] + folders,
                                           errto=launcher)
    # Back over the host folders: changed files rewritten, new ones made,
    # vanished ones removed (host names keep their case).
    for _, (folder, _, _) in zip(exe_paths, items):
        top = os.path.basename(folder).upper() + "/"
        host = {rel.upper(): path for rel, path in _host_files(folder).items()}
        mine = {rel[len(top):]: data for rel, data in after.items() if rel.startswith(top)}
        for rel, path in host.items():
            if rel not in mine:
                os.chmod(path, 0o644)
                os.remove(path)
        for rel, data in mine.items():
            path = host.get(rel, os.path.join(folder, rel.lower()))
            if os.path.exists(path):
                os.chmod(path, 0o644)
            with open(path, "wb") as f:
                f.write(data)
    return results
