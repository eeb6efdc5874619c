# SPDX-License-Identifier: MIT
"""The files of the case tables: made from their description, read back,
and removed."""
import os
import shutil
import stat


def content(described):
    """Bytes of a file as the table writes them."""
    if isinstance(described, list):
        return b"".join(content(part) for part in described)
    if isinstance(described, dict):
        unit = content(described["repeat"])
        whole, rest = divmod(described["size"], len(unit))
        return unit * whole + unit[:rest]
    return described.encode("latin-1")


def remove_tree(folder):
    """Removes a work folder, files made read-only by a case included."""
    for root, dirs, files in os.walk(folder):
        for name in files:
            os.chmod(os.path.join(root, name), stat.S_IRUSR | stat.S_IWUSR)
    shutil.rmtree(folder, ignore_errors=True)


def snapshot(folder, skip):
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if rel.lower() not in skip:
                with open(path, "rb") as f:
                    found[rel] = f.read()
    return found
