#!/usr/bin/env python3
# The end-to-end table of the example shop (examples/shop): a normal day and one failure of
# each kind, chosen by input, each report checked line by line against addr2line -f -C -i by
# backtrace_check.py, for every build of the example (line information, optimisation level).
import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backtrace_check as bt  # noqa: E402
import run as e2e  # noqa: E402

ASK = b"caso?\r\n"


def day(*lines):
    return ASK + b"".join(b"%s\r\n" % line for line in lines)


# (name, standard input, exit code, the body's text before the report, processor exception)
TABLE = [
    ("normal-day", b"0\n10\n2\n", 0, day(b"Quota:  5", b"Vendite:  1", b"Incasso:  10"), False),
    ("refund", b"5\n-20\n", 0, day(b"Vendite:  1", b"Incasso:  -20"), False),
    ("division-by-zero", b"1\n10\n0\n", 200, ASK, True),
    ("overflow", b"1\n-2147483648\n-1\n", 215, ASK, True),
    ("null-write", b"2\n0\n5\n", 216, ASK, True),
    ("bad-integer", b"12x\n", 106, ASK, False),
    ("stack-overflow", b"3\n-1\n", 202, ASK, True),
    ("null-call", b"4\n0\n", 216, ASK, True),
    ("trap", b"5\n-2000000\n", 216, ASK, True),
    ("own-error", b"6\n", 150, ASK, False),
]

# What each case may show until the parts named in bt.REASONS are merged: remove a reason
# here once its part has landed.
PENDING_ALL = set()


# Wine 8 reports the divide fault of the least number by -1 as a division by zero.
WINDOWS_EXIT = {"overflow": 200}


def cases(platform):
    made = {}
    for name, stdin, code, before, fault in TABLE:
        if platform == "windows":
            code = WINDOWS_EXIT.get(name, code)
        pending = set(PENDING_ALL)
        made[name] = bt.Case(name, stdin, code, before, fault, pending)
    return made


def main():
    parser = argparse.ArgumentParser(description="Runs the shop's table against one build.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", help="a build of the example")
    parser.add_argument("--lineinfo", choices=["DWARF", "STABS", "NONE"], default="DWARF")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--addr2line", default="addr2line")
    parser.add_argument("--cxxfilt", default="c++filt")
    parser.add_argument("--list", action="store_true", help="print the cases' names")
    parser.add_argument("--case", action="append", help="a case to run (may be repeated)")
    parser.add_argument("--all", action="store_true", help="run every case")
    args = parser.parse_args()
    known = cases(args.platform)
    if args.list:
        print("\n".join(known))
        return 0
    if not args.program or not (args.all or args.case):
        parser.error("name the --program and a --case or --all")
    checker = bt.Checker(e2e.Program(args.program, args.emulator, args.platform),
                         args.addr2line, args.cxxfilt)
    return e2e.run_named(list(known) if args.all else args.case, known, args.platform,
                         lambda name: bt.check(checker, known[name],
                                               stabs=args.lineinfo == "STABS"))


if __name__ == "__main__":
    sys.exit(main())
