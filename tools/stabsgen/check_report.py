#!/usr/bin/env python3
"""Runs a program built with stabs whose run ends in a report, and checks every backtrace line
against its twin, the same program linked from its DWARF objects (stabsgen --link-twin):

  - the function is the one addr2line -f names there, or at -O2 the outermost of the functions
    that addr2line -f -i names (stabs describe no inlining: inlined code is its caller's);
  - line and file are those of the DWARF line table, read by objdump --dwarf=decodedline
    (binutils' addr2line names the unit's file for some header functions' lines);
  - the first backtrace line, a fault's own address, is looked up as it is; every other line
    holds a return address, looked up at the byte before it;
  - a plain line is one where the DWARF knows no line either;
  - a line above 65,535, which a stab line entry cannot hold, is reported as no line.

The demangled names of the report's functions, in order, must begin with the --expect names:
a report without names or lines cannot pass by agreeing with an oracle that knows none.
"""
import argparse
import bisect
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
import run as e2e  # noqa: E402  (the end-to-end tests' runner: starting, timeouts)

MAX_LINE = 65535
FIRST_LINE = re.compile(rb"Runtime error (\d+) at \$([0-9A-F]{8})")
# "  $ADDRESS", then "  FUNCTION" and ",  line N of FILE" (the line, or file and line, may be
# missing), or without a function " line N of FILE"
BACKTRACE_LINE = re.compile(rb"  \$([0-9A-F]{8})(?:  (.+?)(?:,  (?:line (\d+) )?of (\S+))?"
                            rb"| (?:line (\d+) )?of (\S+))?")


def output(*command, stdin=None):
    run = subprocess.run(command, input=stdin, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise e2e.Failure("%s failed:\n%s" % (" ".join(command), run.stderr))
    return run.stdout


class LineTable:
    """The rows of the DWARF line table: each covers its address up to the next row."""

    ROW = re.compile(r"^(\S+)\s+(\d+|-)\s+(0x[0-9a-f]+)")

    def __init__(self, objdump, image):
        self.rows, sequence_start = [], 0
        for line in output(objdump, "--dwarf=decodedline", image).splitlines():
            m = self.ROW.match(line)
            if not m:
                continue
            number = 0 if m.group(2) == "-" else int(m.group(2))  # "-" ends a sequence
            row = (int(m.group(3), 16), os.path.basename(m.group(1)), number)
            # of the rows of a sequence at one address the last holds: the others cover nothing
            if len(self.rows) > sequence_start and self.rows[-1][0] == row[0]:
                self.rows.pop()
            self.rows.append(row)
            if number == 0:
                sequence_start = len(self.rows)
        # where one sequence ends and another begins, the beginning holds
        self.rows.sort(key=lambda row: (row[0], row[2] != 0))
        self.starts = [row[0] for row in self.rows]

    def at(self, address):
        """(file, line) of the row that covers ADDRESS; line 0 where none does."""
        i = bisect.bisect_right(self.starts, address) - 1
        if i < 0 or self.rows[i][2] == 0:
            return "", 0
        return self.rows[i][1], self.rows[i][2]


def demangled(cxxfilt, names):
    if not names:
        return []
    return output(cxxfilt, stdin="".join(n + "\n" for n in names)).splitlines()


def base_name(name):
    """split_twice<int> of "int split_twice<int>(Ledger*, int)", split of "Ledger::split(int)"."""
    name = name.split("(")[0]
    return name.rsplit(" ", 1)[-1].rsplit("::", 1)[-1]


def same_function(report, oracle):
    """PE's addr2line gives the DWARF name alone (split), ELF's the mangled one."""
    return report == oracle or ("(" not in oracle and base_name(report) == base_name(oracle))


def outermost(args, twin, addresses):
    """The function addr2line -f -i names last for each address: the one whose code it is."""
    names = []
    for a in addresses:
        lines = output(args.addr2line, "-f", "-i", "-e", twin, "%x" % a).splitlines()
        names.append(lines[-2] if len(lines) >= 2 else "??")
    return names


def check(args):
    program = e2e.Program(args.program, args.emulator, args.platform)
    proc = program.start(subprocess.DEVNULL, subprocess.PIPE)
    run = program.finish(proc)
    if run.status != args.exit:
        raise e2e.Failure("exit %s, expected %d; output:\n%s" % (run.status, args.exit,
                                                                 e2e.show(run.out)))
    start = run.out.find(b"Runtime error ")
    lines = run.out[start:].split(b"\r\n") if start >= 0 else []
    if not lines or not FIRST_LINE.fullmatch(lines[0]):
        raise e2e.Failure("no report:\n" + e2e.show(run.out))
    frames = []
    for line in lines[1:]:
        if not line:
            break
        m = BACKTRACE_LINE.fullmatch(line)
        if not m:
            raise e2e.Failure("no backtrace line: %r" % line)
        function = (m.group(2) or b"").decode()
        source = os.path.basename((m.group(4) or m.group(6) or b"").decode())
        number = int(m.group(3) or m.group(5) or 0)
        frames.append((int(m.group(1), 16), function, number, source))
    # the fault's own address, then return addresses
    asked = [a if i == 0 else a - 1 for i, (a, _, _, _) in enumerate(frames)]
    twin = args.program + ".dwarf"
    table = LineTable(args.objdump, twin)
    oracle_names = demangled(args.cxxfilt, outermost(args, twin, asked))
    report_names = demangled(args.cxxfilt, [f[1] if f[1] else "??" for f in frames])
    faults = []
    for (address, function, line, source), a, name, oracle_name in zip(
            frames, asked, report_names, oracle_names):
        oracle_file, oracle_line = table.at(a)
        shown = "$%08X: the report gives %s, line %d of %s" % (address, function or "no function",
                                                               line, source or "no file")
        if oracle_line == 0:
            if function or line or source:
                faults.append("%s; the DWARF has no line there" % shown)
            continue
        if oracle_line > MAX_LINE:
            oracle_line = 0  # beyond a stab: no line rather than a wrong one
        if not same_function(name, oracle_name) or (line, source) != (oracle_line, oracle_file):
            faults.append("%s; the DWARF gives %s, line %d of %s"
                          % (shown, oracle_name, oracle_line, oracle_file))
    named = [n for n, f in zip(report_names, frames) if f[1]]
    if named[:len(args.expect)] != args.expect:
        faults.append("the report's functions are %s, expected them to begin with %s"
                      % (named, args.expect))
    for fault in faults:
        print(fault, file=sys.stderr)
    print("%d backtrace lines, %d with a function; %d faults" % (len(frames), len(named),
                                                                 len(faults)))
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the program; PROGRAM.dwarf its twin")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--exit", type=int, required=True, help="the report's error number")
    parser.add_argument("--expect", action="append", default=[],
                        help="a demangled function name the backtrace begins with, in order")
    parser.add_argument("--addr2line", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--cxxfilt", required=True)
    args = parser.parse_args()
    try:
        return check(args)
    except e2e.Failure as failure:
        print(failure, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
