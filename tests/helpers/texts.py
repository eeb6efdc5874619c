# SPDX-License-Identifier: MIT
"""The tool's texts as the test drivers expect them: the banner, the usage
text and the closing line of each status, each line without its line end.

The version is read from the one line that sets it for the build and the
code, `set(QUORVEX_VERSION ...)` in cmake/core_sources.cmake.  The texts
themselves are the tests' own account of what the tool prints, not read
from its outcome table, so that a changed message fails the tests.
"""
import os
import re

_CORE_SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                             "cmake", "core_sources.cmake")
with open(_CORE_SOURCES) as _f:
    VERSION = re.search(r"^set\(QUORVEX_VERSION (\S+)\)$", _f.read(), re.M).group(1)

BANNER = ["Quorvex v" + VERSION, "Copyright (c) 2026 the Quorvex developers", ""]
# Status 2 and --help; {name}: the program's name as the build shows it.
USAGE = ["{name} Filename Tablefile",
         "Tablefile is optional, by default a .cxm named after this executable is used"]

# The closing line of every other status; %d and %s take the count or name.
DONE = "Done, %d character(s) has been swapped."  # 0
INPUT_OPEN = "Can't open the input file for writing."  # 3
INPUT_EMPTY = "The input file is empty."  # 4
INPUT_WRITE = "Failed to overwrite the input file."  # 5
TABLE_OPEN = "Unable to open the table file: %s"  # 6
TABLE_SIZE = "Unable to query the table file size."  # 7
TABLE_ODD = "Table file size is odd, it must contain byte pairs."  # 8
TABLE_EMPTY = "The table file is empty, dude."  # 9
TABLE_READ = "Unable to read the table file."  # 10
INPUT_READ = "Failed to read the input file."  # 11
INTERRUPTED = "Interrupted, %d byte(s) from the start have been rewritten, the rest is as it was."  # 12

# The warning of a table longer than 512 bytes, before the pass.
OVERSIZE = "Table file size exceeds buffersize, all data after the first 512 bytes were ignored."

# On standard error, after the name of an input that looks like a mistyped
# option, in the reason line "quorvex: NAME: REASON".
OPTION_HINT = " (the options are --help and --version)"


def printed(lines, eol=b"\n"):
    """The bytes of these lines as the tool prints them, each ending in eol."""
    return b"".join(line.encode("latin-1") + eol for line in lines)
