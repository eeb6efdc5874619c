# SPDX-License-Identifier: MIT
"""The tool's texts as the test drivers expect them: the banner, the usage
text, the closing line of each status, and the tool's own reason words,
each line without its line end.

They are read from the code's own single copies: the version from the one
line that sets it, `set(QUORVEX_VERSION ...)` in cmake/core_sources.cmake,
the closing lines from the outcome table, src/outcomes.h, and the banner,
warnings, hints and reason words from the words table, src/words.h.  The man
page lists every status with its line; its check compares the two, so a
message changed by mistake fails there.
"""
import os
import re

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
with open(os.path.join(_ROOT, "cmake", "core_sources.cmake")) as _f:
    VERSION = re.search(r"^set\(QUORVEX_VERSION (\S+)\)$", _f.read(), re.M).group(1)


def _x_table(header, key):
    """KEY -> text of every X(..., "text" ...) entry of src/HEADER, its
    strings joined; `key` matches what comes before the strings, its one
    group the entry's key."""
    with open(os.path.join(_ROOT, "src", header)) as f:
        source = f.read()
    strings = r'((?:"(?:[^"\\]|\\.)*"[\s\\]*)+)'
    table = {}
    for name, found in re.findall(r"X\(" + key + strings + r"\)", source):
        text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', found))
        table[name] = text.encode().decode("unicode_escape")
    return table


# status -> closing line(s) of every X(Name, STATUS, "text" ...) entry.
_TABLE = {int(status): text
          for status, text in _x_table("outcomes.h", r"\w+, (\d+),[\s\\]*").items()}
# The tool's own words by their name in src/words.h and the layers' reasons
# in src/platform/reasons.h: WORDS["ReadOnly"] is "read-only",
# WORDS["SizeChanged"] "file changed size during the run".
WORDS = dict(_x_table("words.h", r"(\w+), "), **_x_table("platform/reasons.h", r"(\w+), "))
# status -> its closing line(s) as the table holds them, "%s" for a value.
OUTCOMES = dict(_TABLE)


def _line(status, value="%d"):
    """The closing line of `status` without its line end; its value (a
    count, or a name) as `value`."""
    return _TABLE[status].rstrip("\n").replace("%s", value)


BANNER = WORDS["Banner"].replace("%s", VERSION).split("\n")[:-1]
# Status 2 and --help; {name}: the program's name as the build shows it.
USAGE = _TABLE[2].replace("%s", "{name}").splitlines()
# The line --help (or /?) prints after the usage, pointing on to tables.
HELP_TABLES = WORDS["HelpTables"].rstrip("\n")

# The closing line of every other status; %d and %s take the count or name.
DONE = _line(0)
INPUT_OPEN = _line(3)
INPUT_EMPTY = _line(4)
INPUT_WRITE = _line(5)
TABLE_OPEN = _line(6, "%s")
TABLE_SIZE = _line(7)
TABLE_ODD = _line(8)
TABLE_EMPTY = _line(9)
TABLE_READ = _line(10)
INPUT_READ = _line(11)
INTERRUPTED = _line(12)
RECORD_UNFIT = _line(13)
TABLE_IS_INPUT = _line(14, "%s")
LINE_CUT = _line(15)

# The warning of a table longer than 512 bytes, before the pass.
OVERSIZE = WORDS["Oversize"].rstrip("\n")

# On standard error, after the name of an input that looks like a mistyped
# option, in the reason line "quorvex: NAME: REASON".
OPTION_HINT = WORDS["OptionHint"]
# After the reason why the default table (none given) cannot be opened.
DEFAULT_TABLE_HINT = WORDS["DefaultTableHint"]


def reason_hint(case_name, status):
    """What follows the reason in a case's reason line for the name the
    case gives it ("@default_table" for the default table) and its status."""
    if case_name.startswith("-"):
        return OPTION_HINT
    if case_name == "@default_table" and status == 6:
        return DEFAULT_TABLE_HINT
    return ""


def printed(lines, eol=b"\n"):
    """The bytes of these lines as the tool prints them, each ending in eol."""
    return b"".join(line.encode("latin-1") + eol for line in lines)
