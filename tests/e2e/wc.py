#!/usr/bin/env python3
# The table of the example wc (examples/wc): counts over files and standard input, the files
# that cannot be opened named on standard error, and the failures that end in a report; the
# same bytes on both programs.
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as e2e  # noqa: E402
import services  # noqa: E402  (the services' runner: arguments, files, both output streams)
from services import Case  # noqa: E402


def counts(lines, words, count, name=b""):
    row = b"%7d %7d %7d" % (lines, words, count)
    return row + (b" " + name if name else b"") + b"\r\n"


TWO_LINES = b"one two\r\nthree\r\n"
# longer than a buffer: the counts go on across refills
LONG = (b"word " * 100 + b"\n") * 3

CASES = [
    Case("stdin", [], counts(2, 3, 16), stdin=TWO_LINES),
    Case("stdin-empty", [], counts(0, 0, 0)),
    Case("stdin-dash", ["-"], counts(2, 2, 7, b"-"), stdin=b" a\tb \n\n"),
    Case("one-file", ["a.txt"], counts(2, 3, 16, b"a.txt"), files={"a.txt": TWO_LINES}),
    Case("files-and-total", ["a.txt", "long.txt", "empty.txt"],
         counts(2, 3, 16, b"a.txt") + counts(3, 300, 1503, b"long.txt")
         + counts(0, 0, 0, b"empty.txt") + counts(5, 303, 1519, b"total"),
         files={"a.txt": TWO_LINES, "long.txt": LONG, "empty.txt": b""}),
    Case("no-final-line-end", ["a.txt"], counts(0, 1, 4, b"a.txt"), files={"a.txt": b"last"}),
    # a Ctrl-Z ends a text: what follows it is not counted
    Case("ctrl-z-ends", ["a.txt"], counts(1, 1, 3, b"a.txt"), files={"a.txt": b"ab\n\x1acd\n"}),
    # files that cannot be opened: named on standard error, the others counted, exit code 1
    Case("missing-files", ["missing.txt", "a.txt", "nodir/b.txt", "sub"],
         counts(2, 3, 16, b"a.txt") + counts(2, 3, 16, b"total"),
         stderr=b"wc: missing.txt: cannot open it, error 2\r\n"
                b"wc: nodir/b.txt: cannot open it, error 3\r\n"
                b"wc: sub: cannot open it, error 5\r\n",
         exit=1, files={"a.txt": TWO_LINES}, folders=("sub",)),
    # failures: a report, the number as exit code. Under Wine reads of a closed standard
    # input fail with 1, where the Linux program gives 6 (an invalid handle).
    Case("stdin-closed", [], exit=6, report=True, stdin=e2e.table.STDIN_CLOSED,
         windows=dict(exit=1)),
    Case("stdout-full", ["a.txt"], exit=101, stdout_device="/dev/full",
         files={"a.txt": TWO_LINES}),
]


def cases_for(platform):
    return [c.on(platform) for c in CASES]


if __name__ == "__main__":
    sys.exit(services.main_for(cases_for, "Runs the example's cases against wc."))
