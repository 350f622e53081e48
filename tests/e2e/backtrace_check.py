#!/usr/bin/env python3
# Checks the runs of any program of one's own on the run-time against binutils: the exit code,
# the body's text before the report and the report's bytes together, and every backtrace line
# against what addr2line -f -C -i reads at its address (the byte before a return address; the
# faulting address of a processor exception as it is): function, line and file, and one line
# more for each call inlined there. Usable on its own:
#   backtrace_check.py --platform linux --program P --addr2line addr2line \
#       --stdin '1\n0\n' --exit 200 [--before 'caso?\r\n'] [--fault]
# or from a table (tests/e2e/shop.py) through check().
import argparse
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Optional

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as e2e  # noqa: E402  (starting a program, feeding it, its time limit)

FIRST_LINE = re.compile(rb"Runtime error (\d+) at \$([0-9A-F]{8})")
ADDRESS = re.compile(rb"  \$([0-9A-F]{8})(.*)")
# what follows the function: ",  line N of FILE", ",  of FILE" when the line is unknown
PLACE = re.compile(rb"(?:, )? line (\d+) of (\S+)$|(?:, )? of (\S+)$")

# Why a line may differ from addr2line's while another part of the run-time is missing; a
# table names those it expects per case. Each is (what is missing, who brings it).
REASONS = {
    "mangled": "C++ names print mangled (demangler)",
    "folders": "file names keep their folders (core15 for DWARF, stabsgen for stabs)",
    "fault-address": "a processor exception's address is looked up as a return address (core15)",
    "order": "the body's text lands inside a long report (core15)",
    "no-report": "a jump to nowhere ends without a report (core15)",
    "stabs": "stabs lack functions of headers and of other sections, and where functions end "
             "(stabsgen)",
    "return-at-end": "a return address is looked up as it is, not at the byte before it: a "
                     "call that ends its function names nothing",
}


@dataclass
class Case:
    name: str
    stdin: bytes
    exit: int
    before: Optional[bytes] = None  # the body's text before the report; None: not compared
    fault: bool = False             # the error address is a processor exception's
    pending: set = field(default_factory=set)  # REASONS this case may show


@dataclass
class Frame:
    function: str
    source: str  # addr2line's: the path it composes
    line: int


def absolute(path):
    return path.startswith("/") or re.match(r"[A-Za-z]:[/\\]", path) is not None


def same_file(shown, path):
    """The run-time names a file without the folders of the build: by its name, or as an
    #include names it from a folder of the body; addr2line gives the whole path."""
    return shown == path or (not absolute(shown) and path.endswith("/" + shown))


class Checker:
    def __init__(self, program, addr2line, cxxfilt="c++filt"):
        self.program = program
        self.addr2line = addr2line
        self.cxxfilt = cxxfilt
        self.answers = {}
        self.names = {}
        self.symbols = None

    def oracle(self, address):
        """addr2line's frames at the address, innermost first. One run per address: binutils
        keeps the names of one query for the next, so a run of many gives other names."""
        if address not in self.answers:
            out = subprocess.run([self.addr2line, "-f", "-C", "-i", "-e", self.program.path,
                                  "%x" % address], capture_output=True, text=True,
                                 check=True, timeout=60).stdout.splitlines()
            frames = []
            for function, place in zip(out[0::2], out[1::2]):
                # binutils for PE takes the symbols' leading underscore away before it
                # demangles, and so demangles no C++ name there: c++filt does
                if re.fullmatch(r"Z\w+", function) and self.demangled("_" + function) != \
                        "_" + function:
                    function = self.demangled("_" + function)
                path, _, line = place.partition(" ")[0].rpartition(":")
                frames.append(Frame("" if function == "??" else function,
                                    "" if path == "??" else path,
                                    int(line) if line.isdigit() else 0))
            # binutils for PE names a function that has no linkage name (a static C++
            # function, an inlined one) by its plain name, where for ELF it takes the symbol
            # that holds the address, as the run-time does on both
            if frames and re.fullmatch(r"\w+", frames[0].function) and self.is_pe():
                frames[0] = Frame(self.symbol_at(address), frames[0].source, frames[0].line)
            self.answers[address] = frames
        return self.answers[address]

    def is_pe(self):
        with open(self.program.path, "rb") as f:
            return f.read(2) == b"MZ"

    def symbol_at(self, address):
        """The function symbol that holds the address, less the underscore of C names on
        32-bit Windows, demangled."""
        if self.symbols is None:
            nm = self.addr2line[:-len("addr2line")] + "nm" if self.addr2line.endswith(
                "addr2line") else "nm"
            out = subprocess.run([nm, "-n", "--defined-only", self.program.path],
                                 capture_output=True, text=True, check=True,
                                 timeout=60).stdout.splitlines()
            self.symbols = [(int(f[0], 16), f[2]) for f in (line.split() for line in out)
                            if len(f) == 3 and f[1] in "Tt"]
        name = ""
        for start, symbol in self.symbols:
            if start > address:
                break
            name = symbol
        return self.demangled(name[1:] if name.startswith("_") else name)

    def demangled(self, name):
        if name not in self.names:
            plain = name[1:] if name.startswith("__Z") else name
            self.names[name] = subprocess.run([self.cxxfilt, plain], capture_output=True,
                                              text=True, check=True,
                                              timeout=60).stdout.strip()
        return self.names[name]


def parse_line(line):
    """(address, Frame or None) of a backtrace line; None when it is no backtrace line."""
    m = ADDRESS.fullmatch(line)
    if not m:
        return None
    address, rest = int(m.group(1), 16), m.group(2)
    if not rest:
        return address, Frame("", "", 0)
    place = PLACE.search(rest)
    function = rest[:place.start()] if place else rest
    if not function.startswith(b"  ") and function:
        return None
    source = (place.group(2) or place.group(3)).decode() if place else ""
    number = int(place.group(1)) if place and place.group(1) else 0
    return address, Frame(function[2:].decode(errors="replace"), source, number)


def differences(checker, shown, expected, stabs):
    """The REASONS that explain why a shown frame differs from the expected one; None when
    none does."""
    # the run-time reads lines from debug information only: where addr2line knows no line
    # (code of the libraries, a program without any) it names nothing
    if expected.line == 0 and shown == Frame("", "", 0):
        return set()
    reasons = set()
    function = shown.function
    source_named = same_file(shown.source, expected.source)
    if not source_named and absolute(shown.source) and \
            os.path.basename(shown.source) == os.path.basename(expected.source):
        reasons.add("folders")
        source_named = True
    if function != expected.function and function and checker.demangled(function) == \
            expected.function:
        reasons.add("mangled")
        function = expected.function
    if function == expected.function and source_named and shown.line == expected.line:
        return reasons
    # stabs that lack a function name it by nothing, or by the function before it
    if stabs and (shown.line == 0 or not shown.function or not source_named):
        return reasons | {"stabs"}
    return None


def compare_groups(checker, lines, error_address, fault, stabs):
    """Compares the backtrace lines with addr2line, address by address; gives the reasons that
    explain differences. The first address is the error's own."""
    reasons = set()
    i = 0
    while i < len(lines):
        parsed = parse_line(lines[i])
        if parsed is None:
            raise e2e.Failure("report line %d is no backtrace line: %r" % (i + 2, lines[i]))
        address = parsed[0]
        first = i == 0
        if first and address != error_address:
            raise e2e.Failure("line 2 is not the line of the failing address: %r" % lines[i])
        asked = address if first and fault else address - 1
        if address == 0:
            expected = [Frame("", "", 0)]
        else:
            expected = checker.oracle(asked)
        group = []
        for line in lines[i:i + len(expected)]:
            p = parse_line(line)
            if p is None or p[0] != address:
                break
            group.append(p[1])
        found = explain_group(checker, group, expected, stabs)
        if found is None and first and fault and address > 0:
            # looked up by the line-before rule instead: the byte before it
            before = checker.oracle(address - 1)
            found = explain_group(checker, group[:len(before)], before, stabs)
            if found is not None:
                found.add("fault-address")
                group = group[:len(before)]
        if found is None and not (first and fault) and address > 0:
            itself = checker.oracle(address)
            found = explain_group(checker, group[:len(itself)], itself, stabs)
            if found is not None:
                found.add("return-at-end")
                group = group[:len(itself)]
        if found is None:
            raise e2e.Failure("$%08X: the report gives\n%s\n  addr2line (at $%08X) gives\n%s"
                              % (address, show_frames(group), asked, show_frames(expected)))
        reasons |= found
        i += max(len(group), 1)
    return reasons


def explain_group(checker, group, expected, stabs):
    if len(group) != len(expected):
        # stabs know nothing of inlining: one line where addr2line reads the stabs the same way
        return None
    reasons = set()
    for shown, wanted in zip(group, expected):
        found = differences(checker, shown, wanted, stabs)
        if found is None:
            return None
        reasons |= found
    return reasons


def show_frames(frames):
    return "".join("    %s, line %d of %s\n" % (f.function or "-", f.line, f.source or "-")
                   for f in frames) or "    nothing\n"


def split_report(out, case):
    """The body's text, the report's lines, and the reasons its order gives."""
    start = out.find(b"Runtime error ")
    if start < 0:
        return None, None, set()
    body, report = out[:start], out[start:]
    reasons = set()
    if case.before is not None and body != case.before:
        rest = case.before[len(body):] if case.before.startswith(body) else None
        if rest is None or rest not in report:
            raise e2e.Failure("the output before the report differs\n  expected:\n%s  actual:\n%s"
                              % (e2e.show(case.before), e2e.show(body)))
        report = report.replace(rest, b"", 1)
        reasons.add("order")
    if not report.endswith(b"\r\n\r\n"):
        raise e2e.Failure("the report does not end in an empty line:\n" + e2e.show(report))
    return body, report[:-4].split(b"\r\n"), reasons


def check(checker, case, stabs=False):
    """Runs the case; gives a note of the pending reasons it showed, or raises Failure."""
    run = e2e.run_piped(checker.program, case)
    e2e.expect_exit(case, run)
    body, lines, reasons = split_report(run.out, case)
    if lines is None:
        if case.exit != 0 and "no-report" in case.pending:
            reasons = {"no-report"}
        elif case.exit != 0:
            raise e2e.Failure("no report in the output:\n" + e2e.show(run.out))
        elif case.before is not None and run.out != case.before:
            raise e2e.Failure("standard output differs\n  expected:\n%s  actual:\n%s"
                              % (e2e.show(case.before), e2e.show(run.out)))
    else:
        first = FIRST_LINE.fullmatch(lines[0])
        if not first:
            raise e2e.Failure("the report's first line is %r" % lines[0])
        if int(first.group(1)) != case.exit:
            raise e2e.Failure("the report names error %s, expected %d"
                              % (first.group(1).decode(), case.exit))
        reasons |= compare_groups(checker, lines[1:], int(first.group(2), 16), case.fault, stabs)
    unexpected = reasons - case.pending
    if unexpected:
        raise e2e.Failure("; ".join(REASONS[r] for r in sorted(unexpected)))
    if reasons:
        return "passed, expected to differ: " + "; ".join(REASONS[r] for r in sorted(reasons))
    return None


def unescape(text):
    return text.encode().decode("unicode_escape").encode("latin-1") if text is not None else None


def main():
    parser = argparse.ArgumentParser(description="Checks one run of a program of one's own.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--addr2line", default="addr2line")
    parser.add_argument("--cxxfilt", default="c++filt")
    parser.add_argument("--stdin", default="", help="standard input, with \\n escapes")
    parser.add_argument("--exit", type=int, required=True)
    parser.add_argument("--before", help="the body's text before the report, with escapes")
    parser.add_argument("--fault", action="store_true",
                        help="the error is a processor exception: its address taken as it is")
    parser.add_argument("--stabs", action="store_true", help="the program carries stabs")
    parser.add_argument("--pending", action="append", default=[], choices=sorted(REASONS))
    args = parser.parse_args()
    program = e2e.Program(args.program, args.emulator, args.platform)
    case = Case("run", unescape(args.stdin), args.exit, unescape(args.before), args.fault,
                set(args.pending))
    checker = Checker(program, args.addr2line, args.cxxfilt)
    return e2e.run_named(["run"], {"run": case}, args.platform,
                         lambda name: check(checker, case, args.stabs))


if __name__ == "__main__":
    sys.exit(main())
