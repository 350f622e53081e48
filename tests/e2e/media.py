#!/usr/bin/env python3
# The end-to-end table of the example media (examples/media): its normal runs and one failure
# of each kind it can meet. Every backtrace line of a report must name the example's function
# and file expected there, and the function and line that binutils addr2line reads at the same
# address from the program's own debug information.
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field, replace
from typing import Optional

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as e2e  # noqa: E402  (the dialogue's runner: starting, feeding, standard output)

PROMPT = b"Numeri interi, uno per riga; una riga vuota per finire:\r\n"
FIRST_LINE = re.compile(rb"Runtime error (\d+) at \$([0-9A-F]{8})")
BACKTRACE_LINE = re.compile(rb"  \$([0-9A-F]{8})(?:  (\w+),  line (\d+) of (\S+))?")


def totals(count, total, mean=None):
    text = b"Conteggio:  %d\r\nSomma:  %d\r\n" % (count, total)
    return text if mean is None else text + b"Media:  %d\r\n" % mean


# Where each failure is reported: the routine and file of the failing address, then its callers;
# None is the return into the run-time's entry, which carries no line information.
AT_READ_NUMBER = [("read_number", "numbers.cpp"), ("read_numbers", "numbers.cpp"),
                  ("main", "main.cpp"), None]
AT_LINE_HOLDS_NUMBER = [("line_holds_number", "numbers.cpp"), ("read_numbers", "numbers.cpp"),
                        ("main", "main.cpp"), None]
AT_ADD_NUMBER = [("add_number", "totals.cpp"), ("read_numbers", "numbers.cpp"),
                 ("main", "main.cpp"), None]
AT_MEAN = [("mean", "totals.cpp"), ("write_totals", "totals.cpp"), ("main", "main.cpp"), None]


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                      "media", "README.md")
SAMPLE_COMMAND = re.compile(r"\$ printf '([^']*)' \| build/media")
ADDRESS = re.compile(rb"\$([0-9A-F]{8})")


def readme_sample():
    """The input and the output of the README's sample run: ("$ printf '...' | build/media",
    then what the program writes, up to the end of the block)."""
    with open(README, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        m = SAMPLE_COMMAND.fullmatch(line)
        if m:
            end = lines.index("```", i)
            stdin = m.group(1).encode().decode("unicode_escape").encode("latin-1")
            return stdin, "".join(l + "\r\n" for l in lines[i + 1:end]).encode()
    raise e2e.Failure("examples/media/README.md holds no sample run")


def check_readme_sample(program):
    """The sample is what the program writes, byte for byte but for the addresses, which are
    those of one build: where the sample repeats an address, the program must repeat its own."""
    stdin, expected = readme_sample()
    run = e2e.run_piped(program, Case("readme-sample", stdin, None, 215))
    pattern = re.escape(ADDRESS.sub(b"@", expected)).replace(b"@", b"\\$([0-9A-F]{8})")
    m = re.fullmatch(pattern, run.out)
    if not m:
        raise e2e.Failure("the README's sample differs from the program's output\n  sample:\n%s"
                          "  program:\n%s" % (e2e.show(expected), e2e.show(run.out)))
    sample = ADDRESS.findall(expected)
    shown = list(m.groups())
    for a in range(len(sample)):
        for b in range(len(sample)):
            if (sample[a] == sample[b]) != (shown[a] == shown[b]):
                raise e2e.Failure("the sample's addresses repeat where the program's do not")
    if run.status != 215:
        raise e2e.Failure("the sample ends with 215, the program with %s" % run.status)


@dataclass
class Case:
    name: str
    stdin: Optional[bytes]        # e2e.STDIN_CLOSED: descriptor 0 closed
    before: Optional[bytes]       # standard output before the report; None: it cannot be read
    exit: int
    frames: list = field(default_factory=list)  # the report's backtrace lines; [] no report
    stdout: str = "pipe"          # pipe, file or full, as in the dialogue's table
    windows: dict = field(default_factory=dict)

    def on(self, platform):
        return replace(self, **self.windows) if platform == "windows" and self.windows else self


CASES = [
    Case("three-numbers", b"1\n2\n3\n\n", PROMPT + totals(3, 6, 2), 0),
    Case("crlf-and-end-of-input", b"4\r\n5", PROMPT + totals(2, 9, 4), 0),
    Case("mean-truncated-toward-zero", b"-7\n2\n\n", PROMPT + totals(2, -5, -2), 0),
    Case("radices", b"$10\n%11\n&7\n\n", PROMPT + totals(3, 26, 8), 0),
    Case("rest-of-line-discarded", b" 5 6\n\n", PROMPT + totals(1, 5, 5), 0),
    Case("blank-line-ends", b"1\n \t \n2\n", PROMPT + totals(1, 1, 1), 0),
    Case("sum-at-the-limit", b"2147483647\n-1\n1\n\n", PROMPT + totals(3, 2147483647, 715827882), 0),
    Case("stdout-file", b"1\n2\n\n", PROMPT + totals(2, 3, 1), 0, stdout="file"),
    # the mean of no numbers divides by zero
    Case("empty-input", b"", PROMPT + totals(0, 0), 200, AT_MEAN),
    Case("empty-first-line", b"\n5\n", PROMPT + totals(0, 0), 200, AT_MEAN),
    Case("bad-number", b"1\n12abc\n", PROMPT, 106, AT_READ_NUMBER),
    Case("number-beyond-32-bits", b"2147483648\n", PROMPT, 106, AT_READ_NUMBER),
    Case("bad-number-to-file", b"x\n", PROMPT, 106, AT_READ_NUMBER, stdout="file"),
    Case("sum-overflows", b"2147483647\n1\n", PROMPT, 215, AT_ADD_NUMBER),
    Case("sum-overflows-below", b"-2147483648\n-1\n", PROMPT, 215, AT_ADD_NUMBER),
    # an invalid handle on Linux (6); under Wine reads of a closed standard input fail with 1
    Case("stdin-closed", e2e.table.STDIN_CLOSED, PROMPT, 6, AT_LINE_HOLDS_NUMBER,
         windows=dict(exit=1)),
    # a character device: the prompt's line end is written at once, and fails
    Case("stdout-full", b"1\n\n", None, 101, stdout="full"),
]


README_SAMPLE = "readme-sample"


def cases_for(platform):
    return [c.on(platform) for c in CASES]


def ask_addr2line(addr2line, program, addresses):
    """(function, file, line) for each address, as addr2line -f reads them."""
    out = subprocess.run([addr2line, "-f", "-e", program] + ["%x" % a for a in addresses],
                         capture_output=True, text=True, check=True).stdout.splitlines()
    answers = []
    for function, place in zip(out[0::2], out[1::2]):
        path, _, line = place.rpartition(":")
        line = line.split()[0] if line else ""
        answers.append((function, os.path.basename(path), int(line) if line.isdigit() else 0))
    return answers


def check_report(args, case, out):
    start = out.find(b"Runtime error ")
    if start < 0:
        raise e2e.Failure("no report in the output:\n" + e2e.show(out))
    if out[:start] != case.before:
        raise e2e.Failure("the output before the report differs\n  expected:\n%s  actual:\n%s"
                          % (e2e.show(case.before), e2e.show(out[:start])))
    lines = out[start:].split(b"\r\n")
    expected_count = 1 + len(case.frames) + 2   # first line, backtrace, empty line, nothing
    first = FIRST_LINE.fullmatch(lines[0])
    if not first or len(lines) != expected_count or lines[-2:] != [b"", b""]:
        raise e2e.Failure("expected a report of %d lines, got:\n%s"
                          % (expected_count - 1, e2e.show(out[start:])))
    if int(first.group(1)) != case.exit:
        raise e2e.Failure("the report names error %s, expected %d" % (first.group(1), case.exit))
    enriched = []
    for number, (line, frame) in enumerate(zip(lines[1:], case.frames), 2):
        m = BACKTRACE_LINE.fullmatch(line)
        if not m:
            raise e2e.Failure("report line %d is no backtrace line: %r" % (number, line))
        if number == 2 and m.group(1) != first.group(2):
            raise e2e.Failure("line 2 is not the line of the failing address: %r" % line)
        shown = (m.group(2).decode(), m.group(4).decode()) if m.group(2) else None
        if shown != frame:
            raise e2e.Failure("report line %d: expected %s, got %r"
                              % (number, "%s of %s" % frame if frame else "a plain line", line))
        if shown:
            enriched.append((int(m.group(1), 16), shown[0], shown[1], int(m.group(3))))
    # A return address, and an address where a line's code begins, belong to the line before:
    # addr2line is asked about the byte before each.
    oracle = ask_addr2line(args.addr2line, args.program, [a - 1 for a, _, _, _ in enriched])
    for (address, function, source, line), answer in zip(enriched, oracle):
        if answer != (function, source, line):
            raise e2e.Failure("$%08X: the report gives %s, line %d of %s; addr2line gives %s, "
                              "line %d of %s" % (address, function, line, source, answer[0],
                                                 answer[2], answer[1]))


# The system calls of the empty input's report (four backtrace lines, each of another unit),
# as strace counts them with both standard handles on pipes, pinned to what the example's
# builds make: the most that one line's lookup makes, from the open of the program file to
# its close, and the whole run, execve included. Without .debug_aranges, the DWARF lookup
# finds each line's unit by the units' own ranges instead, which costs more.
REPORT_BUDGETS = {
    ("STABS", "GNU", True): (9, 53),
    ("STABS", "Clang", True): (9, 51),  # the header functions' runs: a third block of entries
    ("DWARF", "GNU", True): (11, 57),
    ("DWARF", "GNU", False): (18, 74),
}
SYSCALL = re.compile(r"^(?:\d+\s+)?([a-z_][a-z0-9_]*)\(")


def traced_report(args, program, case, path, folder):
    """Runs the case from the program at path under strace: checks its report and gives its
    system calls, one line each."""
    log = os.path.join(folder, os.path.basename(path) + ".log")
    run = e2e.run_piped(program, case, command=[shutil.which("strace"), "-f", "-qq", "-o", log,
                                                "--", path])
    with open(log, errors="replace") as f:
        calls = [line for line in f if SYSCALL.match(line) and "resumed>" not in line]
    e2e.expect_exit(case, run)
    check_report(args, case, run.out)
    return calls


def report_budget(args, program, aranges):
    """The empty input's report stays within the system calls pinned for this build. From a
    copy without .debug_aranges the lookup must search the units themselves: the same lines,
    found with more system calls than the program itself makes, where the units it lists
    guide the lookup."""
    if args.platform != "linux":
        return "skipped: the system calls are counted on Linux"
    budget = None
    if args.lineinfo and args.compiler:
        budget = REPORT_BUDGETS.get((args.lineinfo, args.compiler, aranges))
    if budget is None and aranges:
        return "skipped: no budget for this build (%s from %s)" % (args.lineinfo, args.compiler)
    if not shutil.which("strace"):
        return "skipped: strace is not installed (tools/bootstrap.sh installs it)"
    case = next(c for c in CASES if c.name == "empty-input")
    guided = None
    with tempfile.TemporaryDirectory() as tmp:
        path = program.path
        if not aranges:
            path = os.path.join(tmp, "without_aranges")
            status, _, err = e2e.started.run_tool(
                [args.objcopy, "--remove-section", ".debug_aranges", program.path, path], 60)
            if status != 0:
                raise e2e.Failure("objcopy failed (%s): %s" % (e2e.describe(status),
                                                               err.decode(errors="replace")))
            if os.path.getsize(path) == os.path.getsize(program.path):
                return "skipped: the program has no .debug_aranges"
            guided = len(traced_report(args, program, case, program.path, tmp))
        calls = traced_report(args, program, case, path, tmp)
    listing = "".join("    " + line for line in calls)
    if guided is not None and guided >= len(calls):
        raise e2e.Failure("the report makes %d system calls with .debug_aranges and %d without "
                          "it: the lookup does not take the units it lists:\n%s"
                          % (guided, len(calls), listing))
    compared = "" if guided is None else " (%d with .debug_aranges)" % guided
    if budget is None:
        return "passed: %d system calls%s; no budget pinned for %s from %s" % (
            len(calls), compared, args.lineinfo, args.compiler)
    lookups, open_at = [], None
    for i, line in enumerate(calls):
        name = SYSCALL.match(line).group(1)
        if name == "open":
            open_at = i
        elif name == "close" and open_at is not None:
            lookups.append(i - open_at + 1)
            open_at = None
    line_most, run_most = budget
    if len(lookups) != len(case.frames) or max(lookups) > line_most or len(calls) > run_most:
        raise e2e.Failure("lookups of %s calls (at most %d each) and %d in all (at most %d):\n%s"
                          % (lookups, line_most, len(calls), run_most, listing))
    return "passed: lookups of %s system calls, %d in all%s" % (lookups, len(calls), compared)


def descriptor_limit(args, program):
    """With one descriptor left beside the standard three (RLIMIT_NOFILE 4), every line of the
    empty input's report still names its function: each lookup closes the file it opened."""
    if args.platform != "linux":
        return "skipped: the descriptor limit is set for the Linux program"
    case = next(c for c in CASES if c.name == "empty-input")

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))
    proc = program.start(subprocess.PIPE, subprocess.PIPE, preexec_fn=limit)
    run = program.finish(proc, case.stdin)
    e2e.expect_exit(case, run)
    check_report(args, case, run.out)
    return None


def run_case(args, program, case):
    if case.stdout == "full":
        run = e2e.run_to_device(program, case, "/dev/full")
    elif case.stdout == "file":
        run = e2e.run_to_file(program, case)
    else:
        run = e2e.run_piped(program, case)
    e2e.expect_exit(case, run)
    if case.before is None:
        return
    if case.frames:
        check_report(args, case, run.out)
    elif run.out != case.before:
        raise e2e.Failure("standard output differs\n  expected:\n%s  actual:\n%s"
                          % (e2e.show(case.before), e2e.show(run.out)))


def main():
    parser = argparse.ArgumentParser(description="Runs the example's cases against its program.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", help="the example's program")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--addr2line", default="addr2line", help="binutils addr2line for it")
    parser.add_argument("--objcopy", default="objcopy", help="binutils objcopy for it")
    parser.add_argument("--lineinfo", choices=("STABS", "DWARF"),
                        help="the line information it was built with")
    parser.add_argument("--compiler", help="the compiler that built it (CMake's name: GNU, Clang)")
    parser.add_argument("--list", action="store_true", help="print the cases' names")
    parser.add_argument("--case", action="append", help="a case to run (may be repeated)")
    parser.add_argument("--all", action="store_true", help="run every case")
    args = parser.parse_args()
    cases = {c.name: c for c in cases_for(args.platform)}
    cases[README_SAMPLE] = None  # examples/media/README.md's sample run
    linux_only = {}
    if args.platform == "linux":
        linux_only = {"report-syscalls": True, "report-syscalls-without-aranges": False,
                      "descriptor-limit": None}
    if args.list:
        print("\n".join(list(cases) + list(linux_only)))
        return 0
    if not args.program or not (args.all or args.case):
        parser.error("name the --program and a --case or --all")
    program = e2e.Program(args.program, args.emulator, args.platform)

    def run_one(name):
        if name == README_SAMPLE:
            return check_readme_sample(program)
        if name == "descriptor-limit":
            return descriptor_limit(args, program)
        if name in linux_only:
            return report_budget(args, program, linux_only[name])
        return run_case(args, program, cases[name])
    known = dict(cases, **linux_only)
    return e2e.run_named(list(known) if args.all else args.case, known, args.platform, run_one)


if __name__ == "__main__":
    sys.exit(main())
