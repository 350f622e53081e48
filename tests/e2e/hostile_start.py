#!/usr/bin/env python3
# Runs the Linux programs as an unfriendly parent would start them: signals blocked or
# ignored, descriptors non-blocking, a tiny stack, failures injected into their own system
# calls, signals sent from outside. A table module (hostile.py, hostile_files.py) holds the
# rows and hands them to main().
import argparse
import ctypes
import fcntl
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases as table  # noqa: E402
import run  # noqa: E402
import started  # noqa: E402

# What a parent does in the child between fork and exec: each a function of no arguments.
FAULT_SIGNALS = (signal.SIGFPE, signal.SIGSEGV, signal.SIGILL, signal.SIGTRAP, signal.SIGBUS)
ADDR_NO_RANDOMIZE = 0x0040000


def block_fault_signals():
    signal.pthread_sigmask(signal.SIG_BLOCK, FAULT_SIGNALS)


def ignore_fault_signals():
    for s in FAULT_SIGNALS:
        signal.signal(s, signal.SIG_IGN)


def stack_limit(size):
    def limit():
        resource.setrlimit(resource.RLIMIT_STACK, (size, size))
    return limit


def fixed_stack_position():
    """The kernel moves the first stack pointer down by up to 8 KiB at random: with a stack
    limit that small, only a fixed position gives every run the same room."""
    if ctypes.CDLL(None, use_errno=True).personality(ADDR_NO_RANDOMIZE) == -1:
        raise OSError(ctypes.get_errno(), "personality(ADDR_NO_RANDOMIZE) refused")


STACK_SEARCH_TOP = 16384  # an environment that leaves no room at all under an 8 KiB stack
REFUSED_RUNS_PER_RUN = 4   # a small stack limit leaves the kernel room for the arguments at random
LATER = 0.3   # seconds a writer or reader waits before it acts: the program waits meanwhile


@dataclass
class Start:
    name: str
    stdin: bytes                       # all of standard input
    expect: Union[bytes, Callable, None]  # a template as in cases.py, a check(run), or None
    exit: Union[int, tuple]            # the exit code (or codes); -N: killed by signal N
    # divisione, the name of a fault body (body_NAME in --bodies), or make(runner, folder):
    # gives the path of a program it has made in the run's own folder (a copy, a fixture)
    program: Union[str, Callable] = "divisione"
    parent: tuple = ()                 # what the parent does before exec, in turn
    stdin_kind: str = "pipe"           # pipe; late: non-blocking, written LATER seconds after start;
    #                                    idle: non-blocking and empty, its writer open to the end
    stdout_kind: str = "pipe"          # pipe; full: non-blocking and full at first, drained LATER
    strace: tuple = ()                 # the program runs under strace with these options
    at_most: dict = field(default_factory=dict)  # system call -> most calls allowed (under strace)
    kill: Optional[int] = None         # sent once the first prompt is on a terminal
    least_room: bool = False           # the largest environment the kernel's stack takes
    # RLIMIT_STACK set by prlimit just before the program's exec (under strace, which tells a
    # refused exec from the program's own end); the start is judged in `runs` runs, and a run
    # whose exec the kernel refused (no room left for the arguments) is made again
    stack: Optional[int] = None
    runs: int = 1


def set_nonblocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def child_setup(start):
    def setup():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))   # the killed runs leave no core files
        for step in start.parent:
            step()
    return setup


class Runner:
    def __init__(self, program, bodies):
        self.program, self.bodies = program, bodies
        self.timeout = run.TIMEOUT["linux"]

    def path(self, start, folder):
        """The program the start runs: a program made by start.program is made anew."""
        if callable(start.program):
            return start.program(self, folder)
        if start.program == "divisione":
            return self.program
        return os.path.join(self.bodies, "body_" + start.program)

    def command(self, start, folder, log):
        path = self.path(start, folder)
        if not start.strace and not start.at_most and start.stack is None:
            return [path]
        strace = shutil.which("strace")
        if not strace:
            raise Skip("strace is not installed (tools/bootstrap.sh installs it)")
        options = list(start.strace)
        if start.stack is not None:
            prlimit = shutil.which("prlimit")
            if not prlimit:
                raise Skip("prlimit is not installed")
            options += ["-e", "trace=execve", "--", prlimit, "--stack=%d" % start.stack]
        return [strace, "-f", "-qq", "-o", log] + options + ["--", path]

    def popen(self, start, command, stdin, stdout, env=None, folder=None):
        # a small environment: the program reads none, and a big one takes a small stack's room
        return started.popen(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                             env=env or {}, cwd=folder, preexec_fn=child_setup(start))

    def least_room(self, start):
        """The largest environment with which the worked example still runs to its normal end:
        the kernel puts the environment at the top of its stack, and takes no more than the
        stack limit leaves room for."""
        def runs(pad):
            env = {"PAD": "x" * pad}
            try:
                proc = self.popen(start, [self.program], subprocess.PIPE, subprocess.PIPE, env)
            except OSError:     # E2BIG: the kernel found no room for the environment itself
                return False
            result = finish(proc, table.dialogue(b"17", b"5"), self.timeout)
            return result.status == 0 and result.out == table.normal_end(3, 2)
        low, high = 0, STACK_SEARCH_TOP   # the worked example runs with `low`, not with `high`
        if not runs(low) or runs(high):
            raise run.Failure("no stack room found that just holds the worked example")
        while high - low > 16:
            middle = (low + high) // 2
            low, high = (middle, high) if runs(middle) else (low, middle)
        return {"PAD": "x" * low}

    def run(self, start, folder):
        """Runs the start with the run's own folder as working directory; strace logs there."""
        log = os.path.join(folder, "strace.log")
        command = self.command(start, folder, log)
        if start.kill is not None:
            return self.run_killed(start, command, folder)
        stdin, feed = subprocess.PIPE, start.stdin
        if start.stdin_kind in ("late", "idle"):
            reader, writer = os.pipe()
            set_nonblocking(reader)
            stdin, feed = reader, None
        stdout, drain = subprocess.PIPE, None
        if start.stdout_kind == "full":
            drain, writer_out = os.pipe()
            set_nonblocking(writer_out)
            filled = fill(writer_out)
            stdout = writer_out
        env = self.least_room(start) if start.least_room else None
        proc = self.popen(start, command, stdin, stdout, env, folder)
        if start.stdin_kind == "late":
            os.close(reader)
            time.sleep(LATER)
            try:
                os.write(writer, start.stdin)
            except BrokenPipeError:     # the program has ended already: its end tells why
                pass
            os.close(writer)
        if start.stdin_kind == "idle":
            os.close(reader)
            try:
                return finish(proc, feed, self.timeout)
            finally:
                os.close(writer)
        if drain is None:
            return finish(proc, feed, self.timeout)
        os.close(writer_out)
        try:
            proc.stdin.write(feed)
            proc.stdin.close()
        except BrokenPipeError:
            pass
        proc.stdin = None
        time.sleep(LATER)
        out = read_all(drain, time.monotonic() + self.timeout)
        os.close(drain)
        result = finish(proc, None, self.timeout)
        if out[:filled] != b"\0" * filled:
            raise run.Failure("the bytes that filled the pipe first were not read back first")
        result.out = out[filled:]
        return result

    def run_killed(self, start, command, folder):
        """Sends the signal while the program waits for the dividend: the first prompt is out."""
        master, slave = os.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST          # raw output bytes: no LF to CR LF
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        try:
            proc = self.popen(start, command, subprocess.PIPE, slave, folder=folder)
        finally:
            os.close(slave)
        deadline = time.monotonic() + self.timeout
        try:
            out, _ = run.read_terminal(master, b"", len(table.PROMPT_N), deadline)
            if out != table.PROMPT_N:
                run.kill(proc)
                raise run.Failure("the first prompt did not come; the terminal shows:\n"
                                  + run.show(out))
            os.kill(proc.pid, start.kill)
            result = finish(proc, None, self.timeout)
            result.out = out + run.read_terminal(master, b"", None, time.monotonic() + 1)[0]
        finally:
            os.close(master)
        return result


class Skip(Exception):
    pass


def fill(fd):
    """Writes zeros into a non-blocking pipe until it takes no more; gives their count."""
    count = 0
    while True:
        try:
            count += os.write(fd, b"\0" * 65536)
        except BlockingIOError:
            return count


def read_all(fd, deadline):
    chunks = []
    while time.monotonic() < deadline:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def finish(proc, data, timeout):
    return run.Run(*started.communicate(proc, data, timeout))


SYSCALL = re.compile(r"^(?:\d+\s+)?([a-z_][a-z0-9_]*)\(")


def program_started(log, path):
    """Whether the kernel took the exec of `path` that the strace log shows (the last one)."""
    with open(log, errors="replace") as f:
        execs = [entry for entry in f if re.match(r'^(?:\d+\s+)?execve\("%s"' % re.escape(path), entry)]
    return bool(execs) and execs[-1].rstrip().endswith("= 0")


def count_calls(log):
    counts = {}
    with open(log, errors="replace") as f:
        for entry in f:
            m = SYSCALL.match(entry)
            if m and "resumed>" not in entry:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


def check(start, result, folder, lines_required):
    codes = start.exit if isinstance(start.exit, tuple) else (start.exit,)
    if result.status not in codes:
        raise run.Failure("expected %s, got %s\n  standard output:\n%s  standard error:\n%s" % (
            " or ".join(run.describe(c) for c in codes), run.describe(result.status),
            run.show(result.out), run.show(result.err)))
    if callable(start.expect):
        why = start.expect(result)
        if why:
            raise run.Failure("%s\n  standard output:\n%s" % (why, run.show(result.out)))
    elif start.expect is not None:
        run.expect_output("standard output", start.expect, result.out, lines_required)
    if result.err and not start.strace and start.stack is None:
        raise run.Failure("nothing belongs on standard error, yet it holds:\n" + run.show(result.err))
    if start.at_most:
        counts = count_calls(os.path.join(folder, "strace.log"))
        for name, most in start.at_most.items():
            if counts.get(name, 0) > most:
                raise run.Failure("%d calls of %s, at most %d allowed (a busy loop?)"
                                  % (counts[name], name, most))


def run_start(runner, start, lines_required):
    """Makes the start's runs and checks each; gives what became of them. Runs the kernel
    refused to start are made again, up to REFUSED_RUNS_PER_RUN for each run asked for."""
    started = attempts = 0
    while started < start.runs and attempts < start.runs * REFUSED_RUNS_PER_RUN:
        attempts += 1
        with tempfile.TemporaryDirectory() as folder:
            result = runner.run(start, folder)
            log = os.path.join(folder, "strace.log")
            if start.stack is not None and not program_started(log, runner.path(start, folder)):
                continue
            check(start, result, folder, lines_required)
            started += 1
    if started == 0:
        raise run.Failure("the kernel refused every exec: the limit leaves no room to start")
    if attempts == 1:
        return "passed"
    return "passed: %d runs started, %d refused by the kernel" % (started, attempts - started)


def main(starts):
    parser = argparse.ArgumentParser(description="Runs hostile starts against the Linux program.")
    parser.add_argument("--program", help="the program under test")
    parser.add_argument("--bodies", help="the folder of the fault bodies")
    parser.add_argument("--platform", choices=["linux"], default="linux",
                        help="the starts are the Linux program's")
    parser.add_argument("--list", action="store_true", help="print the names of the starts")
    parser.add_argument("--case", action="append", help="a start to run (may be repeated)")
    parser.add_argument("--all", action="store_true", help="run every start")
    parser.add_argument("--lines", action="store_true",
                        help="backtrace lines must name main, the line and the file")
    args = parser.parse_args()
    by_name = {s.name: s for s in starts}
    if args.list:
        print("\n".join(by_name))
        return 0
    if not args.program:
        parser.error("--program is needed")
    runner = Runner(os.path.abspath(args.program), os.path.abspath(args.bodies or "."))
    names = list(by_name) if args.all else (args.case or [])
    if not names:
        parser.error("name a --case, or --all or --list")
    failed = 0
    for name in names:
        try:
            if name not in by_name:
                raise run.Failure("no such start")
            print("%s: %s" % (name, run_start(runner, by_name[name], args.lines)))
        except Skip as e:
            print("%s: skipped: %s" % (name, e))
        except run.Failure as e:
            print("%s: FAILED: %s" % (name, e))
            failed += 1
    if len(names) > 1:
        print("%d of %d starts failed" % (failed, len(names)))
    return 1 if failed else 0
