#!/usr/bin/env python3
# Runs one case of the end-to-end table (cases.py) against a built program: standard output
# on a pipe, in a file, on a pseudo-terminal, on /dev/full or on a pipe nobody reads.
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases as table  # noqa: E402
import started  # noqa: E402
import binimage  # noqa: E402

TIMEOUT = {"linux": 20, "windows": 50}
WARM_UP_TIMEOUT = 280
SOURCE_NAME = b"divisione.cpp"


class Failure(Exception):
    pass


class Run:
    """What one run of the program left: exit status, standard output, standard error."""

    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


# --- Expected bytes with placeholders ---

PLACEHOLDER = re.compile(rb"\{(ADDR|ERRADDR|LINE(\d+))\}")
HEX8 = rb"[0-9A-F]{8}"


def pattern(template, lines_required, tied=True):
    """A regular expression for the template; the first {ERRADDR} names the address that
    later ones and the {LINEn} lines repeat (any address each, when not `tied`)."""
    parts, pos, named = [], 0, False
    for m in PLACEHOLDER.finditer(template):
        parts.append(re.escape(template[pos:m.start()]))
        pos = m.end()
        if m.group(1) == b"ADDR":
            parts.append(HEX8)
            continue
        if not tied:
            address = HEX8
        else:
            address = b"(?P=err)" if named else b"(?P<err>" + HEX8 + b")"
            named = True
        if m.group(1) == b"ERRADDR":
            parts.append(address)
            continue
        enriched = re.escape(b"  main,  line %s of %s" % (m.group(2), SOURCE_NAME))
        parts.append(b"  \\$" + address + b"(?:" + enriched + b")" + (b"" if lines_required else b"?"))
    parts.append(re.escape(template[pos:]))
    return re.compile(b"".join(parts), re.DOTALL)


def matches(template, actual, lines_required):
    return pattern(template, lines_required).fullmatch(actual) is not None


def show(data):
    """Bytes as readable lines, one per line end, with every byte outside printable ASCII escaped."""
    if not data:
        return "    (nothing)\n"
    lines = data.split(b"\n")
    text = ""
    for i, line in enumerate(lines):
        if i == len(lines) - 1 and line == b"":
            break
        shown = repr(line + (b"\n" if i < len(lines) - 1 else b""))[2:-1]
        text += "    %s\n" % shown
    return text


def first_difference(template, actual, lines_required):
    """The number (from 1) of the first line that does not match its expected line."""
    want, got = template.split(b"\n"), actual.split(b"\n")
    for i in range(max(len(want), len(got))):
        if i >= len(want) or i >= len(got) or \
                not pattern(want[i], lines_required, tied=False).fullmatch(got[i]):
            return i + 1
    return None


def expect_output(what, template, actual, lines_required):
    if matches(template, actual, lines_required):
        return
    line = first_difference(template, actual, lines_required)
    where = ("first difference on line %d" % line) if line else \
        "every line matches alone: a backtrace line's address differs from the report's first line"
    if lines_required:
        where += "; backtrace lines must name main, the line and " + SOURCE_NAME.decode()
    legend = ""
    if PLACEHOLDER.search(template):
        legend = ("  ({ADDR}: 8 upper-case hex digits; {ERRADDR}: the same digits each time; "
                  "{LINEn}: \"  $\", those digits%s \"  main,  line n of %s\")\n"
                  % ("," if lines_required else ", maybe", SOURCE_NAME.decode()))
    raise Failure("%s differs (%s)\n  expected:\n%s%s  actual:\n%s" %
                  (what, where, show(template), legend, show(actual)))


def describe(status):
    if status is None:
        return "no exit (killed after the time limit)"
    if status < 0:
        try:
            return "killed by signal %s" % signal.Signals(-status).name
        except ValueError:
            return "killed by signal %d" % -status
    return "exit code %d" % status


def expect_exit(case, run):
    if run.status != case.exit:
        raise Failure("expected exit code %d, got %s\n  standard output:\n%s  standard error:\n%s"
                      % (case.exit, describe(run.status), show(run.out), show(run.err)))


# --- Running the program ---

class Program:
    def __init__(self, path, emulator, platform):
        self.path = os.path.abspath(path)
        self.platform = platform
        self.timeout = TIMEOUT[platform]
        self.command = [self.path]
        if emulator:
            runner = [emulator] if os.access(emulator, os.X_OK) else ["sh", emulator]
            self.command = runner + [self.path]
        self.env = dict(os.environ, WINEDEBUG="-all")

    def start(self, stdin, stdout, stderr=subprocess.PIPE, preexec_fn=None, command=None,
              own_usage=False):
        return started.popen(command or self.command, stdin=stdin, stdout=stdout,
                             stderr=stderr, env=self.env, preexec_fn=preexec_fn,
                             own_usage=own_usage)

    def finish(self, proc, data=None, timeout=None):
        """Feeds `data`, waits for the end; a run over the time limit is killed, with its group."""
        return Run(*started.communicate(proc, data, timeout or self.timeout))


kill = started.kill


def close_stdin():
    os.close(0)


def run_piped(program, case, command=None):
    if case.stdin is table.STDIN_CLOSED:
        proc = program.start(None, subprocess.PIPE, preexec_fn=close_stdin, command=command)
        return program.finish(proc)
    proc = program.start(subprocess.PIPE, subprocess.PIPE, command=command)
    return program.finish(proc, case.stdin)


def run_to_file(program, case):
    with tempfile.TemporaryFile() as out:
        proc = program.start(subprocess.PIPE, out)
        run = program.finish(proc, case.stdin)
        out.seek(0)
        run.out = out.read()
        return run


def run_to_device(program, case, path):
    with open(path, "wb") as out:
        proc = program.start(subprocess.PIPE, out)
        return program.finish(proc, case.stdin)


def close_stdout():
    os.close(1)


def run_stdout_closed(program, case):
    proc = program.start(subprocess.PIPE, None, preexec_fn=close_stdout)
    return program.finish(proc, case.stdin)


def run_to_broken_pipe(program, case):
    reader, writer = os.pipe()
    os.close(reader)
    try:
        proc = program.start(subprocess.PIPE, writer)
    finally:
        os.close(writer)
    return program.finish(proc, case.stdin)


def run_on_terminal(program, case):
    """Types each line only once the output awaited before it is on the terminal."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST          # raw output bytes: no LF to CR LF
    attrs[3] &= ~termios.ECHO           # typed lines are not echoed into the output
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    try:
        proc = program.start(slave, slave)
    finally:
        os.close(slave)
    out = b""
    awaited = b""
    deadline = time.monotonic() + program.timeout
    try:
        for wanted, line in case.typed:
            awaited += wanted
            out, eof = read_terminal(master, out, len(awaited), deadline)
            if out != awaited:
                kill(proc)
                why = "ended" if eof else "wrote nothing more within %d s" % program.timeout
                raise Failure("before the line %r was typed the program %s with output:\n%s"
                              "  expected output up to there:\n%s"
                              % (line, why, show(out), show(awaited)))
            os.write(master, line)
        out, _ = read_terminal(master, out, None, deadline)
    finally:
        os.close(master)
    run = program.finish(proc, timeout=max(1, deadline - time.monotonic()))
    run.out = out
    return run


def read_terminal(master, out, length, deadline):
    """Reads the terminal until `length` bytes have come (None: until it closes) or time runs out."""
    while length is None or len(out) < length:
        left = deadline - time.monotonic()
        if left <= 0:
            return out, False
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            return out, False
        try:
            chunk = os.read(master, 4096)
        except OSError:                 # EIO: every descriptor of the terminal's other side closed
            return out, True
        if not chunk:
            return out, True
        out += chunk
    return out, False


def run_case(program, case, lines_required):
    if case.check == "syscalls":
        return check_syscalls(program, case)
    if case.check == "idiv-address":
        return check_idiv_address(program, case)
    if case.check == "page-faults":
        return check_page_faults(program, case)
    if case.stdout == "full" and not os.path.exists("/dev/full"):
        return "skipped: this system has no /dev/full"
    run = started.once_more_if_wine_failed(lambda: run_with_stdout(program, case))
    expect_started(run)
    expect_exit(case, run)
    if case.expect is not None:
        expect_output("standard output", case.expect, run.out, lines_required)
    if program.platform == "linux" and run.err:
        raise Failure("nothing belongs on standard error, yet it holds:\n" + show(run.err))
    return None


def expect_started(run):
    """Fails, saying so, when Wine could not start the program, twice: not the program's fault."""
    complaint = started.wine_never_started(run.err)
    if complaint is not None:
        raise Failure(complaint)


def run_with_stdout(program, case):
    """A run with standard output as the case puts it."""
    if case.stdout == "pipe":
        run = run_piped(program, case)
    elif case.stdout == "file":
        run = run_to_file(program, case)
    elif case.stdout == "pty":
        run = run_on_terminal(program, case)
    elif case.stdout == "full":
        run = run_to_device(program, case, "/dev/full")
    elif case.stdout == "broken":
        run = run_to_broken_pipe(program, case)
    elif case.stdout == "closed":
        run = run_stdout_closed(program, case)
    else:
        raise Failure("unknown standard output %r" % case.stdout)
    return run


# --- Checks of their own ---

MAX_SYSCALLS = 14
SYSCALL = re.compile(r"^(?:\d+\s+)?([a-z_][a-z0-9_]*)\((\d*)")


def check_syscalls(program, case):
    strace = shutil.which("strace")
    if not strace:
        return "skipped: strace is not installed (tools/bootstrap.sh installs it)"
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "strace.log")
        command = [strace, "-f", "-qq", "-o", log, "--"] + program.command
        run = run_piped(program, case, command=command)
        with open(log, errors="replace") as f:
            trace = f.read().splitlines()
    expect_exit(case, run)
    expect_output("standard output", case.expect, run.out, False)
    calls = []
    for entry in trace:
        m = SYSCALL.match(entry)
        if m and "resumed>" not in entry:
            calls.append((m.group(1), m.group(2), entry))
    listing = "".join("    %s\n" % c[2] for c in calls[:40])
    if len(calls) > 40:
        listing += "    ... and %d more\n" % (len(calls) - 40)
    if len(calls) > MAX_SYSCALLS:
        raise Failure("%d system calls, at most %d allowed:\n%s" % (len(calls), MAX_SYSCALLS, listing))
    # a descriptor's type does not change while it is open: asking twice is a call too many
    types_asked = [c[1] for c in calls if c[0] in ("fstat64", "fstat", "statx", "newfstatat")]
    if len(set(types_asked)) != len(types_asked):
        raise Failure("a descriptor's type is asked more than once:\n" + listing)
    writes = [i for i, c in enumerate(calls) if c[0] in ("write", "writev", "pwrite64", "pwritev")]
    reads = [i for i, c in enumerate(calls) if c[0] in ("read", "readv", "pread64", "preadv")]
    if len(writes) != 1 or calls[writes[0]][1] != "1":
        raise Failure("the output must leave in one write to descriptor 1:\n" + listing)
    if reads and reads[-1] > writes[0]:
        raise Failure("the output must leave at the end, after every read:\n" + listing)
    return "passed: %d system calls, one write" % len(calls)


# Page faults of a normal run, as the child's rusage counts them here (minor and major, from
# its start by this runner to its end, none of the runner's code run in the child): the median
# of RUNS runs, pinned to what is measured. The program's own stack costs its top page.
MAX_PAGE_FAULTS = 7
PAGE_FAULT_RUNS = 21


def check_page_faults(program, case):
    counts = []
    for _ in range(PAGE_FAULT_RUNS):
        proc = program.start(subprocess.PIPE, subprocess.PIPE, stderr=subprocess.DEVNULL,
                             own_usage=True)
        # wait4 gives the run's own rusage; a run past the time limit is killed by the timer
        timer = threading.Timer(program.timeout, kill, [proc])
        timer.start()
        try:
            try:
                proc.stdin.write(case.stdin)
                proc.stdin.close()
            except BrokenPipeError:
                pass
            out = proc.stdout.read()
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        run = Run(proc.returncode, out, b"")
        expect_exit(case, run)
        expect_output("standard output", case.expect, run.out, False)
        counts.append(usage.ru_minflt + usage.ru_majflt)
    median = sorted(counts)[len(counts) // 2]
    if median > MAX_PAGE_FAULTS:
        raise Failure("a median of %d page faults, at most %d allowed (each run: %s)"
                      % (median, MAX_PAGE_FAULTS, counts))
    return "passed: a median of %d page faults (%d to %d)" % (median, min(counts), max(counts))


def check_idiv_address(program, case):
    run = run_piped(program, case)
    expect_exit(case, run)
    expect_output("standard output", case.expect, run.out, False)
    address = int(re.search(rb"Runtime error \d+ at \$(" + HEX8 + rb")", run.out).group(1), 16)
    try:
        with open(program.path, "rb") as f:
            image = binimage.load(f.read())
    except binimage.FormatError as e:
        raise Failure("%s cannot be read as a program file: %s" % (program.path, e))
    check_quotient_division(image, address)


def check_quotient_division(image, address):
    """Fails unless `address` holds the IDIV whose EAX is the quotient, and the next division
    after it is the one whose EDX is the remainder (stored to QUOZIENTE, RESTO when known)."""
    code = image.bytes_at(address, 64)
    if not code:
        raise Failure("address $%08X lies in no loaded part of the program file" % address)
    symbols = image.symbols()

    def fail(why):
        raise Failure("%s\n  code at $%08X: %s" % (why, address, code.hex(" ").upper()))

    try:
        first = binimage.decode(code, 0)
    except binimage.DecodeError:
        first = None
    if not first or not first.is_division(7):
        fail("the report's address holds no IDIV")
    try:
        if not binimage.decode(code, first.end).stores_register(0, symbols.get("QUOZIENTE")):
            fail("what follows the IDIV does not store its EAX, the quotient")
        insn = binimage.decode(code, first.end)
        while not (insn.is_division(6) or insn.is_division(7)):
            insn = binimage.decode(code, insn.end)   # ends at the 64 bytes read
        after = binimage.decode(code, insn.end)
        if after.stores_register(2, symbols.get("RESTO")):
            return
        if after.moves_edx_to_eax() and \
                binimage.decode(code, after.end).stores_register(0, symbols.get("RESTO")):
            return
        fail("the next division (at +%d) is not followed by a store of its EDX, the remainder"
             % insn.start)
    except binimage.DecodeError as e:
        fail("the code from the report's address cannot be followed: %s" % e)


# --- Command line ---

def main():
    parser = argparse.ArgumentParser(description="Runs the end-to-end cases against a program.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", help="the program under test")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--bodies", help="the folder of the fault bodies")
    parser.add_argument("--list", action="store_true", help="print the cases of this platform")
    parser.add_argument("--warm-up", action="store_true", help="run once, ignore the result")
    parser.add_argument("--case", action="append", help="a case to run (may be repeated)")
    parser.add_argument("--all", action="store_true", help="run every case of this platform")
    parser.add_argument("--lines", action="store_true",
                        help="backtrace lines must name main, the line and the file "
                             "(also DIVISIONE_EXPECT_LINES=1)")
    args = parser.parse_args()
    cases = {c.name: c for c in table.cases_for(args.platform)}
    if args.list:
        print("\n".join(cases))
        return 0
    if not args.program:
        parser.error("--program is needed")
    program = Program(args.program, args.emulator, args.platform)
    if args.warm_up:
        proc = program.start(subprocess.PIPE, subprocess.PIPE)
        program.finish(proc, b"", timeout=WARM_UP_TIMEOUT)
        return 0
    lines_required = args.lines or os.environ.get("DIVISIONE_EXPECT_LINES") == "1"
    names = list(cases) if args.all else (args.case or [])
    if not names:
        parser.error("name a --case, or --all, --list or --warm-up")
    return run_named(names, cases, args.platform,
                     lambda name: run_case(program, cases[name], lines_required))


def run_named(names, known, platform, run_one):
    """Runs each of the named cases that `known` holds with run_one(name), which gives a note
    or None, and prints what became of it; gives 1 when one failed or is unknown, else 0."""
    failed = 0
    for name in names:
        if name not in known:
            print("%s: no such case on %s" % (name, platform))
            failed += 1
            continue
        try:
            note = run_one(name)
            print("%s: %s" % (name, note or "passed"))
        except Failure as e:
            print("%s: FAILED: %s" % (name, e))
            failed += 1
    if len(names) > 1:
        print("%d of %d cases failed" % (failed, len(names)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
