#!/usr/bin/env python3
"""Runs one fault body and judges how it ended: its exit code and the shape of its report
(the lines before it, the first line with the number and address, the line of that address,
the stack dump, the empty line), or the crash of a fault that nobody handles."""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Optional

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import binimage  # noqa: E402  (the e2e tests' reader of program files)
import started  # noqa: E402  (how the e2e tests start a program and end it)

HEX8 = rb"[0-9A-F]{8}"
FIRST_LINE = re.compile(rb"Runtime error (\d+) at \$(" + HEX8 + rb")")
# plain, or with the function, line and file where the debug information has them
BACKTRACE_LINE = re.compile(rb"  \$(" + HEX8 + rb")(?:  \S.*)?")
TIMEOUT = {"linux": 10, "windows": 60}
HERE = os.path.dirname(os.path.abspath(__file__))
FPU_SETUP = b"x87 control word $1332, MXCSR $00001900"


INLINE = "inline "  # before an expected function: STABS may not carry it


@dataclass
class Body:
    error: int                         # the run-time error: the number reported, the exit code
    before: tuple = ()                 # the lines standard output holds before the report
    text: bytes = b""                  # ... and the text after them, with no line end of its own
    code: bytes = b""                  # what the bytes at the report's address begin with
    code_offset: int = 0               # ... or at this distance from it
    dump_lines: Optional[int] = 1      # lines of the stack dump; None: one or more
    crash_signal: Optional[int] = None # no report: the fault is left to the platform
    address: Optional[int] = None      # the address the report's first line names
    # with --lines: the function whose source line marked "// faults here" the report's own
    # line names, and the one whose line marked "// calls here" the dump's first line names
    faults_in: Optional[str] = None
    called_from: Optional[str] = None
    to_file: bool = False              # run with standard output on a file too, not only a pipe
    output: Optional[bytes] = None     # no report: all that standard output receives
    # the function each backtrace line names, the failing address's first; a STABS build may
    # leave the line of a function defined in its class or as a template plain (INLINE)
    functions: tuple = ()


BODIES = {
    "access_violation": Body(216),
    "breakpoint": Body(255, code=b"\xCC"),
    "illegal_instruction": Body(216, code=b"\x0F\x0B"),
    "privileged_instruction": Body(218, code=b"\xF4"),
    # a trap leaves the thread after its instruction, and the report names that address
    "overflow_trap": Body(215, code=b"\xCE", code_offset=-1),
    # each floating-point body first shows the units as system initialisation set them up;
    # the x87 exit procedure runs after the resumption: the unit must be reset by then
    "x87_divide_by_zero": Body(200, before=(FPU_SETUP, b"x87 control word $1332, status word $0000")),
    "x87_overflow": Body(205, before=(FPU_SETUP,), code=b"\x9B"),  # at the FWAIT after the store
    # underflow and precision, unmasked by the body: two numbers that a mixed-up code swaps
    "x87_underflow": Body(206, before=(FPU_SETUP,), code=b"\x9B"),
    "x87_precision": Body(207, before=(FPU_SETUP,), code=b"\xDD"),  # at the store after it
    # Windows reports every SSE fault as STATUS_FLOAT_MULTIPLE_TRAPS
    "sse_divide_by_zero": Body(217, before=(FPU_SETUP,), code=b"\xF3\x0F\x5E"),
    # the report's stack dump follows the recursion's frames
    "stack_overflow": Body(202, dump_lines=None),
    # frames over a page: the probe on Windows; the first frame, of 64 KiB, works
    "big_frame_overflow": Body(202, before=(b"sum of a 64 KiB frame: 8355840",), dump_lines=None),
    # the constructor runs from INITIALIZEMODULES, called by main: the dump passes through both
    "constructor_fault": Body(200, code=b"\xF7", dump_lines=None),
    # main's line is written, then the damaged link faults: intact, the entry's line would follow
    "damaged_frame": Body(201, dump_lines=1),
    # the dump of an error raised inside the exit sequence passes through the run-time's frames
    "fault_in_exit": Body(216, dump_lines=None),
    # a processor exception's own address is looked up as it is: a fault at the first
    # instruction of a line names that line, at the first of a function its opening line
    "trap_line": Body(216, code=b"\x0F\x0B", faults_in="main"),
    "trap_first": Body(216, code=b"\x0F\x0B", faults_in="trap_first"),
    # a jump to where no code is: the report names the address, and the dump the caller
    "null_call": Body(216, address=0, dump_lines=2, called_from="main"),
    "wild_call": Body(216, address=0xBAD0, dump_lines=2, called_from="main"),
    "smashed_return": Body(216, address=0xBAD0, dump_lines=None),
    "main_returns": Body(0, output=b"main returns\r\n"),
    # built at -O2: the leaf and the caller whose call is in tail position keep their frames
    "optimized_tail": Body(216, faults_in="leaf", called_from="caller", dump_lines=3),
    # reports longer than STDOUT's buffer come after the text left in OUTPUT, in one piece
    "long_report": Body(200, text=b"caso? ", dump_lines=42, to_file=True),
    "overflow_report": Body(202, text=b"caso? ", dump_lines=None, to_file=True),
    # the exit procedure overflows the room that the first overflow left: no room for a report
    "overflow_in_exit": Body(0, crash_signal=signal.SIGSEGV),
    # the Linux stand-in's ReadProcessMemory over the end of the program's memory
    "partial_read": Body(1, before=(b"whole 0, copied 8, error 299",)),
    "unhandled_access": Body(0, crash_signal=signal.SIGSEGV),
    "unhandled_breakpoint": Body(0, crash_signal=signal.SIGTRAP),
    "unhandled_overflow": Body(0, crash_signal=signal.SIGSEGV),
    # no fault: the run-time's own memmove, its copy backwards where the bytes overlap
    "overlapping_copy": Body(0, output=b"ababcdefgj\r\ncdefghihij\r\n"),
    # C++ functions (methods, a static function, a template, an anonymous namespace) by the
    # names addr2line -f -C gives them, the same in every build
    "cxx_names": Body(200, dump_lines=None, functions=(
        "shop::share_of(int, int)", INLINE + "shop::Ledger::split(int) const",
        INLINE + "shop::Ledger::operator()(int) const",
        INLINE + "int shop::apportion<shop::Ledger>(shop::Ledger const&, int)",
        "(anonymous namespace)::settle(int)", "main", None)),
}


WINE_DEBUGGER_REPORT = b"Unhandled exception: "


class Failure(Exception):
    pass


def run(command, timeout, stdout_file=None):
    """Runs the program with standard output on a pipe, or on the file stdout_file."""
    def once():
        target = subprocess.PIPE if stdout_file is None else open(stdout_file, "wb")
        try:
            proc = started.popen(command, stdin=subprocess.DEVNULL, stdout=target,
                                 stderr=subprocess.PIPE)
        finally:
            if stdout_file is not None:
                target.close()
        status, out, err = started.communicate(proc, None, timeout)
        if stdout_file is not None:
            with open(stdout_file, "rb") as f:
                out = f.read()
        return status, out, err
    status, out, err = started.once_more_if_wine_failed(once, errors_of=lambda result: result[2])
    if status is None:
        raise Failure("no end within %d seconds" % timeout)
    if started.wine_never_started(err) is not None:
        raise Failure(started.wine_never_started(err))
    return status, out, err


def marked_line(body_name, marker):
    """The number of the body's source line that ends with the comment marker."""
    with open(os.path.join(HERE, body_name + ".cpp"), "rb") as f:
        for number, text in enumerate(f.read().split(b"\n"), 1):
            if text.rstrip().endswith(b"// " + marker):
                return number
    raise Failure("no line of %s.cpp is marked %r" % (body_name, marker))


def check_line(line, function, body_name, marker, what):
    expected = rb"  \$%s  %s,  line %d of %s\.cpp" % (
        HEX8, re.escape(function.encode()), marked_line(body_name, marker.encode()),
        re.escape(body_name.encode()))
    if not re.fullmatch(expected, line):
        raise Failure("%s must name %s and the line marked \"// %s\": %r"
                      % (what, function, marker, line))


def check_crash(body, platform, status, out):
    if b"Runtime error" in out:
        raise Failure("a report was written for a fault the platform should have ended:\n%r" % out)
    if platform == "linux":
        if status != -body.crash_signal:
            raise Failure("expected the end by %s, got status %d"
                          % (signal.Signals(body.crash_signal).name, status))
    elif status == 0 and WINE_DEBUGGER_REPORT not in out:
        # Windows (and Wine) end an unhandled exception with its code; any end but 0 will do.
        # Under load Wine's own debugger may catch the exception first: it writes its report
        # of the unhandled exception and ends the process with 0.
        raise Failure("expected a crash, got exit code 0")


def check_report(body, name, program, out, lines_required):
    lines = out.split(b"\r\n")
    if lines[-1] != b"":
        raise Failure("standard output does not end with a line end")
    lines = lines[:-1]
    count = len(body.before)
    if tuple(lines[:count]) != body.before:
        raise Failure("expected before the report: %r" % (body.before,))
    report = lines[count:]
    if body.text:
        if not report or not report[0].startswith(body.text):
            raise Failure("expected %r right before the report" % body.text)
        report[0] = report[0][len(body.text):]
    if len(report) < 4:
        raise Failure("a report has at least four lines")
    first = FIRST_LINE.fullmatch(report[0])
    if not first or int(first.group(1)) != body.error:
        raise Failure("expected \"Runtime error %d at $\" and eight digits first" % body.error)
    address = first.group(2)
    own = BACKTRACE_LINE.fullmatch(report[1])
    if not own or own.group(1) != address:
        raise Failure("the second line must be the backtrace line of $%s" % address.decode())
    if report[-1] != b"":
        raise Failure("the report ends with an empty line")
    dump = report[2:-1]
    if not all(BACKTRACE_LINE.fullmatch(line) for line in dump):
        raise Failure("every line of the stack dump is a backtrace line")
    if body.dump_lines is not None and len(dump) != body.dump_lines:
        raise Failure("expected %d lines of stack dump, got %d" % (body.dump_lines, len(dump)))
    if body.address is not None and int(address, 16) != body.address:
        raise Failure("the report must name the address $%08X" % body.address)
    if lines_required and body.faults_in:
        check_line(report[1], body.faults_in, name, "faults here", "the report's own line")
    if lines_required and body.called_from:
        check_line(dump[0], body.called_from, name, "calls here", "the dump's first line")
    if body.code:
        with open(program, "rb") as f:
            image = binimage.load(f.read())
        at = int(address, 16) + body.code_offset
        found = image.bytes_at(at, len(body.code))
        if found != body.code:
            raise Failure("at $%08X the program holds %s, not %s" % (
                at, (found or b"").hex(" ").upper(), body.code.hex(" ").upper()))


NAMED_LINE = re.compile(rb"  \$(" + HEX8 + rb")  (.+?)(?:,  line \d+ of \S+)?")


def function_of(line):
    """The address of a backtrace line and the function it names, None for a plain line."""
    m = NAMED_LINE.fullmatch(line)
    if m:
        return int(m.group(1), 16), m.group(2).decode("latin-1")
    return int(BACKTRACE_LINE.fullmatch(line).group(1), 16), None


def addr2line_names(platform, program, addresses):
    """What binutils names each address with, demangled. The PE addr2line of binutils 2.40
    takes the "_" of "_Z" for the prefix of C names and drops it, so it cannot demangle: its
    names are demangled here with the underscore given back."""
    tool = "addr2line" if platform == "linux" else "i686-w64-mingw32-addr2line"
    command = [tool, "-f", "-e", program] + ["%x" % a for a in addresses]
    if platform == "linux":
        command.insert(1, "-C")
    out = subprocess.run(command, capture_output=True, text=True, timeout=30,
                         check=True).stdout.splitlines()[0::2]
    if platform == "windows":
        mangled = ["_" + name if name.startswith("Z") else name for name in out]
        out = subprocess.run(["c++filt"], input="\n".join(mangled) + "\n", capture_output=True,
                             text=True, timeout=30, check=True).stdout.splitlines()
    return out


def check_functions(body, platform, program, lineinfo, out):
    """Each backtrace line names the function of the table, as addr2line names it."""
    lines = [line for line in out.split(b"\r\n") if BACKTRACE_LINE.fullmatch(line)]
    if len(lines) != len(body.functions):
        raise Failure("expected %d backtrace lines, got %d" % (len(body.functions), len(lines)))
    named = []
    for line, expected in zip(lines, body.functions):
        address, function = function_of(line)
        inline = expected is not None and expected.startswith(INLINE)
        if inline:
            expected = expected[len(INLINE):]
        if function == expected or (function is None and inline and lineinfo == "STABS"):
            if function is not None:
                named.append((address, function))
            continue
        raise Failure("$%08X: expected %s, got %r" % (address, expected or "a plain line", line))
    oracle = addr2line_names(platform, program, [a for a, _ in named])
    for (address, function), answer in zip(named, oracle):
        # PE's DWARF names a static function by its plain name, where ELF's symbol table gives
        # the mangled one that the report shows on both platforms
        plain = platform == "windows" and re.fullmatch(r"(.*::)?%s\(.*\)" % re.escape(answer),
                                                       function)
        if answer != function and not plain:
            raise Failure("$%08X: the report names %s, addr2line %s" % (address, function, answer))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--platform", choices=("linux", "windows"), required=True)
    parser.add_argument("--body", choices=sorted(BODIES), required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", help="runs the program: Wine for the Windows build")
    parser.add_argument("--lines", action="store_true",
                        help="the program carries line information: check the marked lines")
    parser.add_argument("--lineinfo", default="NONE", help="the program's line information")
    args = parser.parse_args()

    body = BODIES[args.body]
    program = os.path.abspath(args.program)
    command = [program]
    if args.emulator:
        command = ([args.emulator] if os.access(args.emulator, os.X_OK)
                   else ["sh", args.emulator]) + command
    with tempfile.TemporaryDirectory(prefix="divisione-body-") as tmp:
        targets = [("a pipe", None)]
        if body.to_file:
            targets.append(("a file", os.path.join(tmp, "stdout")))
        for where, stdout_file in targets:
            status, out, err = run(command, TIMEOUT[args.platform], stdout_file)
            try:
                if body.crash_signal is not None:
                    check_crash(body, args.platform, status, out)
                else:
                    if status != body.error:
                        raise Failure("expected exit code %d, got %d" % (body.error, status))
                    if body.output is not None:
                        if out != body.output:
                            raise Failure("expected the output %r" % body.output)
                    else:
                        check_report(body, args.body, program, out, args.lines)
                        if body.functions:
                            check_functions(body, args.platform, program, args.lineinfo, out)
                    if args.platform == "linux" and err:
                        raise Failure("nothing belongs on standard error")
            except Failure as failure:
                print("%s, standard output on %s: %s\n  exit status: %s\n  standard output:\n%s"
                      "\n  standard error:\n%s" % (args.body, where, failure, status,
                                                   out.decode("latin-1"), err.decode("latin-1")))
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
