#!/usr/bin/env python3
# The program's own files made odd, its output on a full disk, and failures injected into its
# own system calls (strace): each case ends with the error number its table names, at the
# dialogue's line, with the prompts and the report, and promptly.
import argparse
import os
import pty
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binimage  # noqa: E402
import cases as dialogue  # noqa: E402
import run as runner  # noqa: E402
import started  # noqa: E402

Failure = runner.Failure

# Seconds a case may take: an open that waits on a FIFO, or a CRC over a device that never
# ends, shows as a run past this.
TIMEOUT = {"linux": 10, "windows": 60}

DIVIDE_BY_ZERO = b"17\r\n0\r\n"
NORMAL_RUN = b"17\r\n5\r\n\r\n"

# The report: its number and address, the backtrace line of that address (named or plain),
# the plain lines of the callers, an empty line.
REPORT = re.compile(rb"Runtime error (\d+) at \$([0-9A-F]{8})\r\n"
                    rb"  \$\2(  main,  line (\d+) of divisione\.cpp)?\r\n"
                    rb"((?:  \$[0-9A-F]{8}\r\n)*)\r\n")

# The system calls of a division by zero, as strace counts them with both standard handles
# on pipes, pinned to what the programs make, so that a call more shows a path gone wrong:
# - fault: before the resumption; only the return from the signal, since the faulting
#   instruction and a divisor in static data are read in place;
# - report: from the resumption to the exit: the program's name (lstat64 of the full name it
#   was started under, and getcwd first where that name is relative), each backtrace line's
#   lookup, the two writes and the exit;
# - line: the most that one lookup makes, from the open of the program file to its close:
#   with stabs the open, fstat64, reads of the head, of the section table with the name table
#   before it, of the stabs and of their strings, and the close; with DWARF the unit's
#   ranges, entries, abbreviations, line program and names instead, on the first line;
# - run: every call of the run, execve included.
BUDGETS = {
    "STABS": dict(fault=1, report=18, line=7, run=31),
    "DWARF": dict(fault=1, report=22, line=11, run=35),
}


NO_STRACE = "strace is not installed (tools/bootstrap.sh installs it)"


class Skip(Exception):
    """A case that cannot run on this machine; it says why."""


class Context:
    def __init__(self, args, folder):
        self.args = args
        self.platform = args.platform
        self.folder = folder
        self.program = os.path.abspath(args.program)
        self.timeout = TIMEOUT[args.platform]
        self.env = dict(os.environ, WINEDEBUG="-all")
        if args.emulator:
            # the prefix the other end-to-end cases warm up, not a new one beside a copy
            self.env["WINEPREFIX"] = os.path.join(os.path.dirname(self.program), "wineprefix")

    def command(self, path=None):
        path = path or self.program
        if not self.args.emulator:
            return [path]
        emulator = os.path.abspath(self.args.emulator)
        return ([emulator] if os.access(emulator, os.X_OK) else ["sh", emulator]) + [path]

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def copy(self, *names):
        """A copy of the program at that place in the case's folder; gives its path."""
        where = self.path(*names)
        os.makedirs(os.path.dirname(where), exist_ok=True)
        shutil.copy(self.program, where)
        return where

    def split(self, folder):
        """A stripped copy in folder whose debug link names divisione.dbg beside it."""
        os.makedirs(folder, exist_ok=True)
        suffix = os.path.splitext(self.program)[1]
        stripped = os.path.join(folder, "divisione" + suffix)
        debug = os.path.join(folder, "divisione.dbg")
        shutil.copy(self.program, stripped)
        for args in (["--only-keep-debug", stripped, debug],
                     ["--strip-debug", "--add-gnu-debuglink=" + debug, stripped]):
            done = subprocess.run([self.args.objcopy] + args, capture_output=True)
            if done.returncode != 0:
                raise Failure("objcopy %s failed: %s" % (" ".join(args), done.stderr.decode()))
        return stripped, debug


def launch(ctx, command, stdin=subprocess.PIPE, stdout=None, cwd=None, preexec_fn=None):
    """Starts the command with standard output and error in files of their own (unless
    stdout is given): a wineserver keeps its copy of a pipe open after the program ends."""
    out = stdout or tempfile.TemporaryFile(dir=ctx.folder)
    err = tempfile.TemporaryFile(dir=ctx.folder)
    proc = started.popen(command, stdin=stdin, stdout=out, stderr=err, cwd=cwd or ctx.folder,
                         env=ctx.env, preexec_fn=preexec_fn)
    proc.out_file = None if stdout else out
    proc.err_file = err
    return proc


def finish(ctx, proc, data=None):
    """Feeds data, waits for the end; a run over the time limit is killed with its group."""
    if proc.stdin:
        try:
            proc.stdin.write(data or b"")
            proc.stdin.close()
        except BrokenPipeError:
            pass
    status = started.wait(proc, ctx.timeout)
    output = []
    for f in (proc.out_file, proc.err_file):
        if f is None:
            output.append(b"")
            continue
        f.seek(0)
        output.append(f.read())
        f.close()
    return runner.Run(status, output[0], output[1])


def run(ctx, command, data, cwd=None):
    result = started.once_more_if_wine_failed(
        lambda: finish(ctx, launch(ctx, command, cwd=cwd), data))
    runner.expect_started(result)
    return result


def expect_exit(run_, code):
    if run_.status != code:
        raise Failure("expected exit code %d, got %s\n  standard output:\n%s  standard error:\n%s"
                      % (code, runner.describe(run_.status), runner.show(run_.out),
                         runner.show(run_.err)))


def expect_report(run_, number, named, before=dialogue.PROMPTS):
    """The output is `before` and one report of that number; its second line names line 12
    of main when `named`, and is plain otherwise."""
    expect_exit(run_, number & 0xFF)
    m = REPORT.fullmatch(run_.out[len(before):])
    if not run_.out.startswith(before) or m is None:
        raise Failure("expected %r and the report of run-time error %d, got:\n%s"
                      % (before, number, runner.show(run_.out)))
    if int(m.group(1)) != number:
        raise Failure("run-time error %s, not %d:\n%s" % (m.group(1).decode(), number,
                                                           runner.show(run_.out)))
    if named and m.group(4) != b"12":
        raise Failure("the report's backtrace line does not name main, line 12:\n%s"
                      % runner.show(run_.out))
    if not named and m.group(3):
        raise Failure("the report's backtrace line should be plain:\n%s" % runner.show(run_.out))


# --- The program's own file: a long name, a deleted file, a backslash ---

def make_odd(path, kind):
    """Puts a directory, a FIFO or a link to /dev/zero at path."""
    if kind == "directory":
        os.mkdir(path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "dev-zero":
        os.symlink("/dev/zero", path)
    else:
        raise Failure("unknown kind %r" % kind)


def long_path(ctx, kind):
    """A program path of more than 255 characters whose first 255 name a directory or a FIFO:
    the name the lookup gets is cut there."""
    parent = ctx.path("long")
    os.mkdir(parent)
    prefix = parent + "/" + "a" * (254 - len(parent))
    assert len(prefix) == 255
    program = ctx.copy(prefix + "z", "divisione")
    make_odd(prefix, kind)
    expect_report(run(ctx, ctx.command(program), DIVIDE_BY_ZERO), 200, named=False)


def deleted_program(ctx, kind):
    """The program's file deleted while it runs, and a directory or a FIFO made at the name
    /proc/self/exe then reports."""
    program = ctx.copy("gone", "divisione")
    proc = launch(ctx, ctx.command(program))
    deadline = time.monotonic() + ctx.timeout
    while True:
        try:
            if os.readlink("/proc/%d/exe" % proc.pid) == program:
                break
        except OSError:
            pass
        if time.monotonic() > deadline:
            runner.kill(proc)
            raise Failure("the program did not start within %d s" % ctx.timeout)
        time.sleep(0.01)
    os.remove(program)
    make_odd(program + " (deleted)", kind)
    expect_report(finish(ctx, proc, DIVIDE_BY_ZERO), 200, named=False)


def backslash_directory(ctx):
    """A backslash in a Linux directory name is part of the name."""
    program = ctx.copy("back\\slash", "divisione")
    expect_report(run(ctx, ctx.command(program), DIVIDE_BY_ZERO), 200, named=True)


def split_in_backslash_directory(ctx):
    """A split program in a directory whose name holds a backslash finds its debug file beside
    it: on Linux the backslash is no separator of the directory from the file."""
    stripped, _ = ctx.split(ctx.path("back\\slash"))
    cwd = ctx.path("elsewhere")
    os.mkdir(cwd)
    expect_report(run(ctx, ctx.command(stripped), DIVIDE_BY_ZERO, cwd=cwd), 200, named=True)


def started_through_link(ctx):
    """A split program started through a symbolic link in another directory finds the debug
    file beside its own file, not beside the link."""
    stripped, _ = ctx.split(ctx.path("real"))
    os.mkdir(ctx.path("bin"))
    link = ctx.path("bin", os.path.basename(stripped))
    os.symlink(stripped, link)
    expect_report(run(ctx, ctx.command(link), DIVIDE_BY_ZERO, cwd=ctx.path("bin")), 200,
                  named=True)


def relative_names(ctx):
    """Started under a relative name, the program still finds its own file, and a split one
    its debug file beside it: the name execve was given is taken with the current directory."""
    program = ctx.copy("bin", "divisione")
    stripped, _ = ctx.split(ctx.path("split"))
    elsewhere = ctx.path("elsewhere")
    os.mkdir(elsewhere)
    for name, cwd in [("./divisione", ctx.path("bin")), ("bin/divisione", ctx.folder),
                      ("../bin/divisione", elsewhere), ("../split/" + os.path.basename(stripped),
                                                        elsewhere)]:
        try:
            expect_report(run(ctx, ctx.command(name), DIVIDE_BY_ZERO, cwd=cwd), 200, named=True)
        except Failure as failure:
            raise Failure("started as %s in %s: %s" % (name, cwd, failure))


# --- A long working directory and long relative names: the name's buffer holds 4,095
# characters and its NUL ---

NAME_ROOM = 4095
STEP = 200  # characters of each folder name on the way


def steps(length):
    """Folder names, each "/" and up to STEP characters, that make length characters."""
    parts = []
    while length > 0:
        take = min(STEP, length - 1)
        if length - 1 - take == 1:      # a last step of one character could hold no name
            take -= 1
        parts.append("d" * take)
        length -= 1 + take
    return parts


def enter(path, make=False):
    """Goes into the folder one step at a time, making each that is missing when make: its
    full name may be longer than a system call takes."""
    os.chdir("/")
    for part in path.strip("/").split("/"):
        if make and not os.path.isdir(part):
            os.mkdir(part)
        os.chdir(part)


def long_start(ctx, folder_length, name_length, program):
    """Makes a working directory of folder_length characters and below it a copy of program
    under a relative name of name_length characters; gives (folder, name)."""
    base = ctx.path("w")
    os.mkdir(base)
    folder = base + "".join("/" + part for part in steps(folder_length - len(base)))
    assert len(folder) == folder_length
    name_steps = steps(name_length - len("./x"))
    name = "./" + "".join(part + "/" for part in name_steps) + "x"
    assert len(name) == name_length
    here = os.open(".", os.O_RDONLY)
    try:
        enter(folder, make=True)
        for i in range(len(name_steps)):
            os.mkdir("/".join(name_steps[:i + 1]))
        with open(program, "rb") as f, open(name, "wb") as copy:
            copy.write(f.read())
        os.chmod(name, 0o755)
    finally:
        os.fchdir(here)
        os.close(here)
    return folder, name


def run_long(ctx, folder, name, data):
    return finish(ctx, launch(ctx, [name], cwd="/", preexec_fn=lambda: enter(folder)), data)


# (working directory's length, start name's length): the name with the directory fills the
# buffer but for its NUL, fills it, passes it; the directory alone leaves just the room of
# the slash and "./x", fills the buffer but for its NUL, fills it, passes it (getcwd fails).
# The report's lines are plain: a name of more than 255 characters opens no file.
LONG_STARTS = [(3000, NAME_ROOM - 3001), (3000, NAME_ROOM - 3000), (3000, NAME_ROOM - 2999),
               (NAME_ROOM - 4, 3), (NAME_ROOM - 1, 3), (NAME_ROOM, 3), (NAME_ROOM + 1, 3)]


def long_working_directory(ctx):
    for folder_length, name_length in LONG_STARTS:
        folder, name = long_start(ctx, folder_length, name_length, ctx.program)
        try:
            expect_report(run_long(ctx, folder, name, DIVIDE_BY_ZERO), 200, named=False)
        except Failure as failure:
            raise Failure("a directory of %d characters and a name of %d: %s"
                          % (folder_length, name_length, failure))
        shutil.rmtree(ctx.path("w"))
    return None


def long_working_directory_overflow(ctx):
    """A stack overflow's report from a directory that fills the name's buffer, under a long
    relative name: nothing is written past the buffer into the room the report runs in."""
    if not ctx.args.bodies:
        raise Skip("no --bodies given")
    body = os.path.abspath(os.path.join(ctx.args.bodies, "body_stack_overflow"))
    folder, name = long_start(ctx, NAME_ROOM, 1609, body)
    run_ = run_long(ctx, folder, name, b"")
    expect_exit(run_, 202)
    if not run_.out.startswith(b"Runtime error 202 at $") or not run_.out.endswith(b"\r\n\r\n"):
        raise Failure("expected the report of 202, got:\n" + runner.show(run_.out))
    return None


# --- Debug-link candidates: the name in the current directory, then beside the program ---

def bad_first_candidate(ctx, kind):
    """The current directory holds an odd file of the linked name; the debug file beside the
    program is the one taken."""
    stripped, _ = ctx.split(ctx.path("bin"))
    cwd = ctx.path("elsewhere")
    os.mkdir(cwd)
    make_odd(os.path.join(cwd, "divisione.dbg"), kind)
    expect_report(run(ctx, ctx.command(stripped), DIVIDE_BY_ZERO, cwd=cwd), 200, named=True)


def bad_only_candidate(ctx, kind):
    """The only candidate, beside the program, is odd: the lines stay plain."""
    stripped, debug = ctx.split(ctx.path("bin"))
    os.remove(debug)
    make_odd(debug, kind)
    cwd = ctx.path("elsewhere")
    os.mkdir(cwd)
    expect_report(run(ctx, ctx.command(stripped), DIVIDE_BY_ZERO, cwd=cwd), 200, named=False)


# --- Standard output on a full disk ---

def full_disk(ctx):
    """A small tmpfs, filled: the final flush of a normal run fails, and the run ends with
    101; a run that ends with a report keeps its number."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        raise Skip("mounting a small tmpfs needs root")
    disk = ctx.path("disk")
    os.mkdir(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", disk],
                             capture_output=True)
    if mounted.returncode != 0:
        raise Skip("cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip())
    try:
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"\0" * 512) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(filler)
        for data, code in [(NORMAL_RUN, 101), (DIVIDE_BY_ZERO, 200)]:
            with open(os.path.join(disk, "out"), "wb") as out:
                run_ = finish(ctx, launch(ctx, ctx.command(), stdout=out), data)
            expect_exit(run_, code)
            if os.path.getsize(os.path.join(disk, "out")) != 0:
                raise Failure("the full disk took bytes")
            os.remove(os.path.join(disk, "out"))
    finally:
        subprocess.run(["umount", disk], capture_output=True)
    return None


# --- Standard output in a file under a file-size limit (RLIMIT_FSIZE) ---

def file_size_limit(ctx):
    """A write past the limit raises SIGXFSZ, which Windows does not have: it must end no run.
    The write fails as on a full disk, so the normal run ends with 101 and a report keeps its
    number; the file holds what fitted below the limit."""
    for limit, data, code in [(0, NORMAL_RUN, 101), (0, DIVIDE_BY_ZERO, 200),
                              (100, NORMAL_RUN, 101), (100, DIVIDE_BY_ZERO, 200)]:
        whole = run(ctx, ctx.command(), data).out
        path = ctx.path("out")
        with open(path, "wb") as out:
            run_ = finish(ctx, launch(ctx, ctx.command(), stdout=out, preexec_fn=lambda l=limit:
                                      resource.setrlimit(resource.RLIMIT_FSIZE, (l, l))), data)
        try:
            expect_exit(run_, code)
        except Failure as failure:
            raise Failure("under a limit of %d bytes: %s" % (limit, failure))
        with open(path, "rb") as f:
            kept = f.read()
        if len(whole) <= limit or kept != whole[:limit]:
            raise Failure("under a limit of %d bytes the file holds:\n%s  expected the first %d "
                          "bytes of:\n%s" % (limit, runner.show(kept), limit, runner.show(whole)))
        os.remove(path)
    return None


# --- Failures injected into the real program's system calls ---

def strace_command(ctx, inject):
    strace = shutil.which("strace")
    if not strace:
        return None
    return [strace, "-qq", "-o", "/dev/null", "-e", "inject=" + inject, "--"] + ctx.command()


def injected_on_pipes(ctx, inject, data):
    command = strace_command(ctx, inject)
    if command is None:
        raise Skip(NO_STRACE)
    return run(ctx, command, data)


def injected_on_terminal(ctx, inject, typed):
    """Standard input and output on a pseudo-terminal, every line typed before the first read:
    each read takes one line, and each prompt is written at its line end."""
    command = strace_command(ctx, inject)
    if command is None:
        raise Skip(NO_STRACE)
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST          # raw output bytes
    attrs[3] &= ~termios.ECHO           # typed lines are not echoed into the output
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.write(master, typed)
    try:
        proc = launch(ctx, command, stdin=slave, stdout=slave)
    finally:
        os.close(slave)
    out, _ = runner.read_terminal(master, b"", None, time.monotonic() + ctx.timeout)
    os.close(master)
    run_ = finish(ctx, proc)
    run_.out = out
    return run_


# The input read by the dialogue's reads on a pipe, each 256 bytes at most: the line that
# fills the buffer exactly leaves the next read to the next line's first operation.
FULL_LINE = b"17" + b" " * 252 + b"\r\n"
LONG_DIVIDEND = b"17" + b" " * 300 + b"\r\n5\r\n\r\n"
LONG_DIVISOR = FULL_LINE + b"5" + b" " * 300 + b"\r\n\r\n"

# (name, input, which read fails, line reported, line where addr2line puts the address,
# what comes before the report). The check that closes a line returns to the first address
# of the next one, which the report names with the line before, whether its lines come from
# stabs or from DWARF; a check inside a line returns inside it.
READ_FAILURES = [
    ("dividend", NORMAL_RUN, 1, 7, 7, dialogue.PROMPT_N),
    ("rest-of-dividend-line", LONG_DIVIDEND, 2, 7, 8, dialogue.PROMPT_N),
    ("divisor", FULL_LINE + b"5\r\n\r\n", 2, 9, 9, dialogue.PROMPTS),
    ("rest-of-divisor-line", LONG_DIVISOR, 3, 9, 12, dialogue.PROMPTS),
    ("last-line", b"17\r\n5\r\n", 2, 17, 18, dialogue.normal_end(3, 2)),
]

# (name, which write fails, line reported, line of the address, what reached the terminal)
WRITE_FAILURES = [
    ("dividend-prompt", 1, 6, 7, b""),
    ("divisor-prompt", 2, 8, 9, dialogue.PROMPT_N),
    ("result-line", 3, 16, 17, dialogue.PROMPTS),
]

# Linux errors of a failed read of the dividend and the run-time error each becomes: the
# stand-in's Windows code, through the text layer's mapping (19 to 31 become 150 to 162).
ERRNO_ROWS = [
    ("EPERM", 5), ("ENOENT", 2), ("EIO", 162), ("ENXIO", 2), ("EBADF", 6), ("ENOMEM", 8),
    ("EACCES", 5), ("EFAULT", 998), ("EEXIST", 80), ("ENOTDIR", 3), ("EISDIR", 5),
    ("EINVAL", 87), ("ENFILE", 4), ("EMFILE", 4), ("EFBIG", 112), ("ENOSPC", 112),
    ("ESPIPE", 156), ("EROFS", 150), ("EPIPE", 232), ("ENAMETOOLONG", 206), ("ENOSYS", 1),
    ("EDQUOT", 112),
    ("ENOTTY", 162),  # no Windows counterpart: a general failure
]


def expect_address_line(ctx, run_, line):
    """The report's address lies on that line of the body, as addr2line reads the stabs: the
    failure was found by the check right after the operation that failed."""
    address = re.search(rb"Runtime error \d+ at \$([0-9A-F]{8})", run_.out).group(1).decode()
    done = subprocess.run([ctx.args.addr2line, "-e", ctx.program, "0x" + address],
                          capture_output=True, text=True)
    where = done.stdout.strip()
    # DWARF names the file with the compilation directory, which the report leaves out
    if os.path.basename(where) != "divisione.cpp:%d" % line:
        raise Failure("the report's address $%s lies at %r, not at divisione.cpp:%d: another "
                      "I/O check found the failure" % (address, where, line))


def read_failure(ctx, data, when, line, at, before, error="EIO", number=162):
    run_ = injected_on_pipes(ctx, "read:error=%s:when=%d" % (error, when), data)
    expect_exit(run_, number & 0xFF)
    runner.expect_output("standard output", before + dialogue.report(number, line), run_.out, True)
    expect_address_line(ctx, run_, at)


def write_failure(ctx, when, line, at, before, error="EIO"):
    run_ = injected_on_terminal(ctx, "write:error=%s:when=%d" % (error, when), b"17\n5\n\n")
    expect_exit(run_, 101)
    runner.expect_output("the terminal", before + dialogue.report(101, line), run_.out, True)
    expect_address_line(ctx, run_, at)


def interrupted_read(ctx):
    """An interrupted read is made again: the run ends normally."""
    run_ = injected_on_pipes(ctx, "read:error=EINTR:when=1", NORMAL_RUN)
    expect_exit(run_, 0)
    runner.expect_output("standard output", dialogue.normal_end(3, 2), run_.out, True)


def lost_final_write(ctx, error, code):
    """The final write of a normal run on a pipe fails: a lost output ends with 101, a reader
    that went away with 0."""
    run_ = injected_on_pipes(ctx, "write:error=%s:when=1" % error, NORMAL_RUN)
    expect_exit(run_, code)
    if run_.out:
        raise Failure("the failed write delivered:\n" + runner.show(run_.out))


def seeks_of_report(ctx):
    """The seeks and positioned reads that a division by zero's report makes, in order:
    (system call, its number among the calls of that name, the number of the backtrace line
    whose lookup makes it)."""
    strace = shutil.which("strace")
    if not strace:
        raise Skip(NO_STRACE)
    log = ctx.path("seeks.log")
    run_ = run(ctx, [strace, "-qq", "-o", log, "-e", "trace=open,openat,_llseek,lseek,pread64",
                     "--"] + ctx.command(), DIVIDE_BY_ZERO)
    expect_exit(run_, 200)
    seeks, counts, lookup = [], {}, 0
    with open(log) as f:
        for line in f:
            name = line.split("(")[0]
            if name in ("open", "openat"):
                lookup += 1
            elif name in ("_llseek", "lseek", "pread64"):
                counts[name] = counts.get(name, 0) + 1
                seeks.append((name, counts[name], lookup))
    return seeks


FAILED_REPORT = re.compile(rb"Runtime error 162 at \$([0-9A-F]{8})\r\n  \$\1\r\n"
                           rb"(?:  \$[0-9A-F]{8}\r\n)+\r\n\Z")
NAMED_FIRST_LINE = re.compile(rb"Runtime error 200 at \$([0-9A-F]{8})\r\n"
                              rb"  \$\1  main,  line 12 of divisione\.cpp\r\n")


def failed_seeks(ctx):
    """Each seek and positioned read of the report fails in turn. In the lookup of the
    failure's own line, the I/O check after it raises 162 from inside the reader, and a second
    report, with plain lines, follows what the first had written. In the stack dump's lookup,
    the failure ends only the dump: the report keeps its first two lines and its empty line,
    and the number stays 200."""
    seeks = seeks_of_report(ctx)
    if not seeks:
        raise Skip("the report makes no seek and no positioned read")
    with open(ctx.program, "rb") as f:
        image = binimage.load(f.read())
    symbols = image.symbols()
    iocheck = symbols.get("IOCHECK")
    if iocheck is None:
        raise Failure("the program has no symbol IOCHECK")
    functions = set()
    for name, n, lookup in seeks:
        run_ = injected_on_pipes(ctx, "%s:error=EIO:when=%d" % (name, n), DIVIDE_BY_ZERO)
        what = "%s %d (line %d of the report)" % (name, n, lookup + 1)
        if lookup != 1:
            expect_exit(run_, 200)
            m = NAMED_FIRST_LINE.match(run_.out, len(dialogue.PROMPTS))
            if not run_.out.startswith(dialogue.PROMPTS) or not m or run_.out[m.end():] != b"\r\n":
                raise Failure("%s: expected the prompts and the report cut after its line 2, "
                              "got:\n%s" % (what, runner.show(run_.out)))
            continue
        expect_exit(run_, 162)
        first = dialogue.PROMPTS + b"Runtime error 200 at $"
        second = run_.out.find(b"Runtime error 162")
        m = FAILED_REPORT.search(run_.out)
        if not run_.out.startswith(first) or m is None or m.start() != second or \
                run_.out[len(first) + 8:second] != b"\r\n":
            raise Failure("%s: expected the prompts, the first line of the report of 200 and "
                          "a report of 162, got:\n%s" % (what, runner.show(run_.out)))
        address = int(m.group(1), 16)
        call = image.bytes_at(address - 5, 5)
        if not call or call[0] != 0xE8 or \
                (address + int.from_bytes(call[1:], "little", signed=True)) & 0xFFFFFFFF != iocheck:
            raise Failure("%s: $%08X is not the return point of a call of IOCHECK"
                          % (what, address))
        owner = max((v, k) for k, v in symbols.items() if v <= address)[1]
        if owner == "main":
            raise Failure("%s: the failure is reported in main" % what)
        functions.add(owner)
    return "passed: %d seeks and positioned reads; those of the first line's lookup raise " \
        "162 in %s" % (len(seeks), ", ".join(sorted(functions)))


def first_file_read_of_report(ctx):
    """The first read or seek of the program's file in the report: (system call, its number
    among the calls of that name), the calls on standard input counted too, as strace counts
    them for inject=."""
    strace = shutil.which("strace")
    if not strace:
        raise Skip(NO_STRACE)
    log = ctx.path("reads.log")
    calls = "open,openat,read,pread64,_llseek,lseek"
    run_ = run(ctx, [strace, "-qq", "-o", log, "-e", "trace=" + calls, "--"] + ctx.command(),
               DIVIDE_BY_ZERO)
    expect_exit(run_, 200)
    counts, opened = {}, False
    with open(log) as f:
        for line in f:
            m = re.match(r"(\w+)\((\d+)?", line)
            if not m:
                continue
            name = m.group(1)
            if name in ("open", "openat"):
                opened = True
                continue
            counts[name] = counts.get(name, 0) + 1
            if opened and m.group(2) not in ("0", "1", "2"):
                return name, counts[name]
    raise Skip("the report reads no file")


def report_read_failure(ctx, error, number):
    """The report's first read of the program's file fails with the error: the I/O check
    after it raises the run-time error the errno table gives (Windows code, then the run-time
    error it stands for), in a second report after the first line of the report of 200."""
    name, n = first_file_read_of_report(ctx)
    run_ = injected_on_pipes(ctx, "%s:error=%s:when=%d" % (name, error, n), DIVIDE_BY_ZERO)
    expect_exit(run_, number & 0xFF)
    first = dialogue.PROMPTS + b"Runtime error 200 at $"
    second = run_.out.find(b"Runtime error %d at $" % number)
    if not run_.out.startswith(first) or second != len(first) + 10 or \
            not run_.out.endswith(b"\r\n\r\n"):
        raise Failure("%s %d failing with %s: expected the first line of the report of 200, "
                      "then a report of %d, got:\n%s"
                      % (name, n, error, number, runner.show(run_.out)))


def report_budget(ctx):
    """The system calls of the fault and of the report stay within their budgets, the program
    started under its full name and under a relative one (which asks for the directory)."""
    strace = shutil.which("strace")
    if not strace:
        raise Skip(NO_STRACE)
    notes = []
    for how, command, cwd, more in [("full", ctx.command(), None, 0),
                                    ("relative", ["./divisione"], ctx.path("bin"), 1)]:
        if how == "relative":
            if ctx.args.emulator:
                continue
            ctx.copy("bin", "divisione")
        log = ctx.path("report-%s.log" % how)
        run_ = run(ctx, [strace, "-f", "-qq", "-o", log, "--"] + command, DIVIDE_BY_ZERO, cwd=cwd)
        expect_report(run_, 200, named=True)
        with open(log, errors="replace") as f:
            trace = [re.sub(r"^\d+\s+", "", line.rstrip("\n")) for line in f]
        notes.append("%s name: %s" % (how, measure_report(ctx, trace, more)))
    return "passed: " + "; ".join(notes)


def measure_report(ctx, trace, more):
    """Holds the trace of a division by zero to the budgets, with more calls for the report
    and the run; gives what it measured."""
    fault = [i for i, line in enumerate(trace) if line.startswith("--- SIGFPE")]
    resumed = [i for i, line in enumerate(trace) if line.startswith("rt_sigreturn(")]
    if len(fault) != 1 or len(resumed) != 1 or resumed[0] < fault[0]:
        raise Failure("expected one SIGFPE and one return from it in the trace:\n"
                      + "\n".join(trace))

    def listing(lines):
        return "".join("    %s\n" % line for line in lines)

    handler = trace[fault[0] + 1:resumed[0] + 1]
    calls = [line for line in trace if not line.startswith(("---", "+++"))]
    report = [line for line in trace[resumed[0] + 1:] if not line.startswith(("---", "+++"))]
    lookups, open_at = [], None
    for i, line in enumerate(report):
        if line.startswith("open("):
            open_at = i
        elif line.startswith("close(") and open_at is not None:
            lookups.append(i - open_at + 1)
            open_at = None
    budget = dict(BUDGETS[ctx.args.lineinfo])
    budget["report"] += more
    budget["run"] += more
    measured = dict(fault=len(handler), report=len(report), line=max(lookups, default=0),
                    run=len(calls))
    over = [name for name in budget if measured[name] > budget[name]]
    if over or len(lookups) != 2:
        raise Failure("%s over budget (%s measured, %s allowed), lookups of %s calls:\n%s"
                      % (", ".join(over) or "nothing", measured, budget, lookups,
                         listing(calls)))
    # started under the name of its own file, the program needs no link resolved for it
    if any("/proc/self/exe" in line for line in report):
        raise Failure("the program's name was read from /proc/self/exe:\n" + listing(report))
    return "%d system calls for the fault, %d for the report, lookups of %s, %d in all" \
        % (len(handler), len(report), lookups, len(calls))


# --- The README's sample report ---

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
ADDRESS = re.compile(r"\$([0-9A-F]{8})")


def readme_sample(ctx):
    """The README's division by zero on a terminal is what the program shows, typed lines
    echoed, but for the addresses: each of the sample's stands for one of the program's."""
    with open(README) as f:
        text = f.read()
    m = re.search(r"A division by zero, with standard output on a terminal.*?```\n(.*?)```",
                  text, re.DOTALL)
    if m is None:
        raise Failure("the README holds no sample report")
    sample = m.group(1).split("\n")[:-1]
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST          # the program's own CR LF, unchanged
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    try:
        proc = launch(ctx, ctx.command(), stdin=slave, stdout=slave)
    finally:
        os.close(slave)
    deadline = time.monotonic() + ctx.timeout
    out = b""
    for prompt, line in [(dialogue.PROMPT_N, b"17\n"), (dialogue.PROMPT_D, b"0\n")]:
        while not out.endswith(prompt):
            more, eof = runner.read_terminal(master, out, len(out) + 1, deadline)
            if eof or more == out:
                runner.kill(proc)
                raise Failure("no prompt %r; the terminal shows:\n%s" % (prompt, runner.show(out)))
            out = more
        os.write(master, line)
    out, _ = runner.read_terminal(master, out, None, deadline)
    os.close(master)
    expect_exit(finish(ctx, proc), 200)
    shown = re.split(r"\r?\n", out.decode("latin-1"))
    if shown and shown[-1] == "":
        shown.pop()
    seen = {}
    for i in range(max(len(sample), len(shown))):
        want = sample[i] if i < len(sample) else "(nothing)"
        got = shown[i] if i < len(shown) else "(nothing)"
        addresses = ADDRESS.findall(got)
        same_form = ADDRESS.sub("$", want) == ADDRESS.sub("$", got)
        if not same_form or any(seen.setdefault(a, b) != b
                                for a, b in zip(ADDRESS.findall(want), addresses)):
            raise Failure("README line %d of the sample is %r; the program shows %r"
                          % (i + 1, want, got))
    if len(set(seen.values())) != len(seen):
        raise Failure("the sample's addresses do not repeat where the program's do")
    return None


# --- The table ---

CASES = {}


def case(name, platforms=("linux",)):
    def register(check):
        CASES[name] = (platforms, check)
        return check
    return register


for _kind in ("directory", "fifo"):
    case("long-path-" + _kind)(lambda ctx, k=_kind: long_path(ctx, k))
    case("deleted-then-" + _kind)(lambda ctx, k=_kind: deleted_program(ctx, k))
for _kind, _platforms in [("directory", ("linux", "windows")), ("fifo", ("linux",)),
                          ("dev-zero", ("linux", "windows"))]:
    case("debug-first-" + _kind, _platforms)(lambda ctx, k=_kind: bad_first_candidate(ctx, k))
    case("debug-only-" + _kind, _platforms)(lambda ctx, k=_kind: bad_only_candidate(ctx, k))
case("backslash-directory")(backslash_directory)
case("backslash-directory-split")(split_in_backslash_directory)
case("started-through-link")(started_through_link)
case("relative-names")(relative_names)
case("long-working-directory")(long_working_directory)
case("long-working-directory-overflow")(long_working_directory_overflow)
case("full-disk", ("linux", "windows"))(full_disk)
case("file-size-limit")(file_size_limit)
for _name, _data, _when, _line, _at, _before in READ_FAILURES:
    case("inject-read-" + _name)(
        lambda ctx, d=_data, w=_when, li=_line, a=_at, b=_before: read_failure(ctx, d, w, li, a, b))
for _name, _when, _line, _at, _before in WRITE_FAILURES:
    case("inject-write-" + _name)(
        lambda ctx, w=_when, li=_line, a=_at, b=_before: write_failure(ctx, w, li, a, b))
for _error in ("ENOSPC", "EPIPE", "ENXIO"):
    # a failed terminal write is 101 whatever the reason
    case("inject-write-prompt-" + _error)(
        lambda ctx, e=_error: write_failure(ctx, 1, 6, 7, b"", e))
for _error, _number in ERRNO_ROWS:
    case("inject-read-" + _error)(
        lambda ctx, e=_error, n=_number: read_failure(ctx, NORMAL_RUN, 1, 7, 7, dialogue.PROMPT_N,
                                                      e, n))
    case("inject-report-read-" + _error)(lambda ctx, e=_error, n=_number: report_read_failure(ctx, e, n))
case("inject-read-EINTR")(interrupted_read)
case("inject-final-write-ENOSPC")(lambda ctx: lost_final_write(ctx, "ENOSPC", 101))
case("inject-final-write-EIO")(lambda ctx: lost_final_write(ctx, "EIO", 101))
case("inject-final-write-EPIPE")(lambda ctx: lost_final_write(ctx, "EPIPE", 0))
case("inject-seeks-of-report")(failed_seeks)
case("report-syscalls")(report_budget)
case("readme-sample")(readme_sample)


def main():
    parser = argparse.ArgumentParser(description="Runs the odd-file and injected-failure cases.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", help="the program under test")
    parser.add_argument("--objcopy", default="objcopy", help="splits off the debug file")
    parser.add_argument("--addr2line", default="addr2line", help="reads the program's lines")
    parser.add_argument("--lineinfo", choices=("STABS", "DWARF"), default="STABS",
                        help="the line information the dialogue was built with")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--bodies", help="the folder of the fault bodies")
    parser.add_argument("--list", action="store_true", help="print the cases of this platform")
    parser.add_argument("--case", action="append", help="a case to run (may be repeated)")
    parser.add_argument("--all", action="store_true", help="run every case of this platform")
    args = parser.parse_args()
    mine = [name for name, (platforms, _) in CASES.items() if args.platform in platforms]
    if args.list:
        print("\n".join(mine))
        return 0
    if not args.program:
        parser.error("--program is needed")
    names = mine if args.all else (args.case or [])
    if not names:
        parser.error("name a --case, or --all or --list")

    def run_one(name):
        with tempfile.TemporaryDirectory(prefix="divisione-files-") as folder:
            try:
                return CASES[name][1](Context(args, folder))
            except Skip as e:
                return "skipped: %s" % e

    return runner.run_named(names, mine, args.platform, run_one)


if __name__ == "__main__":
    sys.exit(main())
