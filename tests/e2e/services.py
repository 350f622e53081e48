#!/usr/bin/env python3
# The services' table: each case starts the services body (tests/bodies/services.cpp) with
# its arguments, its environment, its standard input and the files it names, and holds
# standard output, standard error, the files written and the exit code to the same bytes on
# both programs. A report's addresses are the program's own: its first line is matched with
# a placeholder, and its number is the exit code.
import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass, field, replace
from typing import Optional

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as e2e  # noqa: E402  (the dialogue's runner: Program, show, Failure, run_named)
import started  # noqa: E402  (every program under test in a group of its own, time-limited)

REPORT = re.compile(rb"Runtime error (\d+) at \$[0-9A-F]{8}\r\n(  \$[0-9A-F]{8}.*\r\n)+\r\n")


def lines(*texts):
    return b"".join(t + b"\r\n" for t in texts)


@dataclass
class Case:
    name: str
    args: list
    stdout: bytes = b""             # before a report, when there is one
    stderr: bytes = b""
    exit: int = 0                   # a number from 1 up that a report names, or HALT's code
    report: bool = False
    stdin: Optional[bytes] = b""    # e2e.table.STDIN_CLOSED: descriptor 0 closed
    stdout_device: Optional[str] = None  # standard output on this device, not read
    env: dict = field(default_factory=dict)
    files: dict = field(default_factory=dict)     # made in the case's folder before the run
    written: dict = field(default_factory=dict)   # what the files hold after it
    folders: tuple = ()
    fifos: dict = field(default_factory=dict)     # FIFOs made there, each fed by a writer
    windows: dict = field(default_factory=dict)
    platforms: tuple = ("linux", "windows")

    def on(self, platform):
        return replace(self, **self.windows) if platform == "windows" and self.windows else self


LONG_LINE = b"x" * 300
MODES = lines(b"reset never assigned: 102", b"read closed: 103", b"write closed: 103",
              b"close closed: 103", b"reset standard input: 0", b"write input: 105",
              b"rewrite standard output: 0", b"read output: 104", b"eof of output: 1",
              b"after eof: 104", b"close: 0")

CASES = [
    # Arguments: the same words typed give the same arguments, whatever they hold; the
    # Windows program splits what Wine composed of them by Windows' rules.
    Case("args-none", ["args"], lines(b"count: 1")),
    Case("args-words", ["args", "one", "two"], lines(b"count: 3", b"[one]", b"[two]")),
    Case("args-blanks-quotes-backslashes",
         ["args", "b c", "", 'x"y', "a\\b", "q\\", "\\\\\"", "tab\there", " lead", 'say "hi"'],
         lines(b"count: 10", b"[b c]", b"[]", b'[x"y]', b"[a\\b]", b"[q\\]", b'[\\\\"]',
               b"[tab\there]", b"[ lead]", b'[say "hi"]')),
    # 300 bytes: the first 255 of them
    Case("args-long", ["args", "y" * 300], lines(b"count: 2", b"[" + b"y" * 255 + b"]")),
    # Windows takes a command line of 32,767 bytes at most, and Wine starts no program with a
    # longer one: the Linux program keeps the whole arguments that fit (29 of these 30, with a
    # program's name below 800 bytes) and leaves the rest out
    Case("args-beyond-the-windows-limit", ["args"] + ["z" * 1100] * 30,
         lines(b"count: 30") + lines(*[b"[" + b"z" * 255 + b"]"] * 29), platforms=("linux",)),
    Case("env", ["env", "SERVICES_ONE", "SERVICES_EMPTY", "SERVICES_NONE"],
         lines(b"SERVICES_ONE = [a b=c]", b"SERVICES_EMPTY = []", b"SERVICES_NONE is not set"),
         env={"SERVICES_ONE": "a b=c", "SERVICES_EMPTY": ""}),
    # Standard error: every writing routine; it is written out at the end, after OUTPUT
    Case("stderr", ["stderr"], lines(b"before", b"after"),
         stderr=lines(b"error: -12 4294967295 !   00BEEF")),
    Case("hex", ["hex"], lines(b"[0][FF][    FF][00FF][00000000][FFFFFFFF][00001234][ABCDE]",
                               b"[  xy]")),
    # Characters: line ends are bytes; a Ctrl-Z ends the input and is never taken
    Case("chars-crlf-ctrlz", ["chars"], lines(b" 61 0D 0A 62 end, then 1A"),
         stdin=b"a\r\nb\x1ac"),
    Case("chars-empty", ["chars"], lines(b" end, then 1A")),
    Case("chars-lf-nul", ["chars"], lines(b" 0A 00 FF end, then 1A"), stdin=b"\n\x00\xff"),
    # Lines: CR LF, LF and a lone CR end one; 255 bytes at most, the rest is the next read
    Case("lines-ends", ["lines"],
         lines(b"  3 [one] eoln", b"  3 [two] eoln", b"  5 [three] eoln", b"  4 [four] eoln"),
         stdin=b"one\r\ntwo\nthree\rfour"),
    Case("lines-longer-than-255", ["lines"],
         lines(b"255 [" + b"x" * 255 + b"]", b" 45 [" + b"x" * 45 + b"] eoln", b"  0 [] eoln",
               b"  1 [z] eoln"),
         stdin=LONG_LINE + b"\r\n\r\nz\n"),
    Case("lines-ctrlz", ["lines"], lines(b"  2 [ab] eoln"), stdin=b"ab\x1acd\r\n"),
    # Files
    Case("read", ["read", "in.txt"], lines(b"  5 [first] eoln", b"  6 [second] eoln"),
         files={"in.txt": b"first\r\nsecond"}),
    Case("write-then-append", ["write", "out.txt", "one", "two"],
         lines(b"  3 [one] eoln", b"  3 [two] eoln"),
         files={"out.txt": b"emptied first, then written"},
         written={"out.txt": lines(b"one", b"two")}),
    Case("append", ["append", "log.txt", "new"],
         lines(b"  3 [old] eoln", b"  3 [new] eoln"), files={"log.txt": b"old\r\n"},
         written={"log.txt": lines(b"old", b"new")}),
    Case("append-creates", ["append", "fresh.txt", "new"], lines(b"  3 [new] eoln"),
         written={"fresh.txt": lines(b"new")}),
    Case("write-in-subfolder", ["write", "sub/out.txt", "deep"], lines(b"  4 [deep] eoln"),
         folders=("sub",), written={"sub/out.txt": lines(b"deep")}),
    # The system's codes: taken by IORESULT, or a run-time error through IOCHECK
    Case("open-results", ["open", "in.txt", "missing.txt", "nodir/x.txt", "sub"],
         lines(b"in.txt: 0", b"missing.txt: 2", b"nodir/x.txt: 3", b"sub: 5"),
         files={"in.txt": b""}, folders=("sub",)),
    Case("read-missing", ["read", "missing.txt"], exit=2, report=True),
    Case("read-missing-folder", ["read", "nodir/x.txt"], exit=3, report=True),
    Case("write-into-folder", ["write", "sub", "x"], exit=5, report=True, folders=("sub",)),
    Case("write-missing-folder", ["write", "nodir/x.txt", "x"], exit=3, report=True),
    # A write that fails at the close is a failure, not lost: 101
    Case("write-at-close-full", ["write-at-close", "/dev/full"], exit=101, report=True),
    Case("write-at-close", ["write-at-close", "kept.txt"], lines(b"closed"),
         written={"kept.txt": b"waits in the buffer"}),
    Case("modes", ["modes"], MODES),
    # A text file may be a pipe or a device: the Linux program opens its standard streams by
    # their names. Under Wine \dev\stdin reads nothing and \dev\stdout takes the bytes
    # elsewhere, and Windows has no such names at all: these run against the Linux program.
    Case("read-dev-stdin", ["read", "/dev/stdin"], lines(b"  5 [piped] eoln", b"  4 [line] eoln"),
         stdin=b"piped\r\nline\n", platforms=("linux",)),
    Case("read-fifo", ["read", "fifo"], lines(b"  4 [from] eoln", b"  6 [writer] eoln"),
         fifos={"fifo": b"from\nwriter\n"}, platforms=("linux",)),
    Case("write-at-close-dev-stdout", ["write-at-close", "/dev/stdout"],
         b"waits in the buffer" + lines(b"closed"), platforms=("linux",)),
    # Static objects: constructed before the body, destroyed after the exit procedure, last first
    Case("statics", ["statics"],
         lines(b"constructed [pab]", b"exit procedure", b"destructor b", b"destructor a")),
]


def cases_for(platform):
    return [c.on(platform) for c in CASES if platform in c.platforms]


def main_for(cases_for, description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", help="the program the cases run")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--list", action="store_true", help="print the cases' names")
    parser.add_argument("--case", action="append", help="a case to run (may be repeated)")
    parser.add_argument("--all", action="store_true", help="run every case")
    args = parser.parse_args()
    cases = {c.name: c for c in cases_for(args.platform)}
    if args.list:
        print("\n".join(cases))
        return 0
    if not args.program or not (args.all or args.case):
        parser.error("name the --program and a --case or --all")
    program = e2e.Program(args.program, args.emulator, args.platform)
    return e2e.run_named(list(cases) if args.all else args.case, cases, args.platform,
                         lambda name: run_case(program, cases[name]))


def feed(path, data):
    with open(path, "wb") as f:
        f.write(data)


def run_case(program, case):
    with tempfile.TemporaryDirectory() as folder:
        for name in case.folders:
            os.makedirs(os.path.join(folder, name))
        for name, data in case.files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        for name, data in case.fifos.items():
            os.mkfifo(os.path.join(folder, name))
            # the open waits for the program's, as the program's waits for this one
            threading.Thread(target=feed, args=(os.path.join(folder, name), data),
                             daemon=True).start()
        env = dict(program.env)
        env.update(case.env)
        closed = case.stdin is e2e.table.STDIN_CLOSED
        device = open(case.stdout_device, "wb") if case.stdout_device else None
        try:
            proc = started.popen(program.command + case.args,
                                 stdin=None if closed else subprocess.PIPE,
                                 stdout=device or subprocess.PIPE, stderr=subprocess.PIPE,
                                 cwd=folder, env=env,
                                 preexec_fn=e2e.close_stdin if closed else None)
            run = program.finish(proc, None if closed else case.stdin)
        finally:
            if device:
                device.close()
        e2e.expect_exit(case, run)
        if device:
            return
        out = run.out
        if case.report:
            start = out.find(b"Runtime error ")
            m = REPORT.fullmatch(out[start:]) if start >= 0 else None
            if not m or int(m.group(1)) != case.exit:
                raise e2e.Failure("expected the report of run-time error %d, got:\n%s"
                                  % (case.exit, e2e.show(out)))
            out = out[:start]
        if out != case.stdout:
            raise e2e.Failure("standard output differs\n  expected:\n%s  actual:\n%s"
                              % (e2e.show(case.stdout), e2e.show(out)))
        if program.platform == "linux" and run.err != case.stderr:
            raise e2e.Failure("standard error differs\n  expected:\n%s  actual:\n%s"
                              % (e2e.show(case.stderr), e2e.show(run.err)))
        # Wine may add its own lines to standard error: the program's must be there whole
        if program.platform == "windows" and case.stderr not in run.err:
            raise e2e.Failure("standard error lacks\n%s  it holds:\n%s"
                              % (e2e.show(case.stderr), e2e.show(run.err)))
        for name, data in case.written.items():
            with open(os.path.join(folder, name), "rb") as f:
                held = f.read()
            if held != data:
                raise e2e.Failure("%s holds\n%s  expected:\n%s"
                                  % (name, e2e.show(held), e2e.show(data)))


if __name__ == "__main__":
    sys.exit(main_for(cases_for, "Runs the services' cases against their body."))
