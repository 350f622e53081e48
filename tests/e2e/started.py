# How every runner starts a program under test: in a process group of its own, which the
# runner kills whole on a timeout, and with a limit on its processor time, which ends a
# program that a fault has made to loop even when nobody waits for it any more (a runner that
# ctest stopped at its own timeout kills nothing).
import os
import re
import resource
import signal
import subprocess

# Processor seconds a program may take: above what any run of the suite takes under Wine on a
# busy machine, far below the minutes a loop would spin. SIGXCPU at the soft limit, SIGKILL
# at the hard.
CPU_SECONDS = 60
AFTER_KILL = 5   # seconds for the output of a killed group to end


def limited(then=None):
    """A preexec function: the processor-time limit, then `then` (a parent's own steps)."""
    def setup():
        resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS + 5))
        if then is not None:
            then()
    return setup


# What Wine writes on standard error when it could not start the program at all: its client
# lost the server, or its loader found no prefix, no library, no program to run. Not the
# program's own failure: such a run is made once more.
WINE_START_FAILURE = re.compile(
    rb"^(?:wine client error:.*|wine: (?:could not|cannot|failed to) .*|"
    rb"wineserver: .*)$", re.MULTILINE)


def wine_start_failure(err):
    """The line of standard error that tells Wine itself failed to start the program, or
    None."""
    m = WINE_START_FAILURE.search(err or b"")
    return m.group(0).decode(errors="replace") if m else None


def once_more_if_wine_failed(make, errors_of=lambda result: result.err):
    """Makes a run with make(); when Wine failed to start it, says so and makes it once
    more. Gives the last run: a Wine start that failed twice is the caller's to report."""
    result = make()
    why = wine_start_failure(errors_of(result))
    if why is not None:
        print("Wine failed to start the program (%s): started once more" % why, flush=True)
        result = make()
    return result


def wine_never_started(err):
    """The complaint for a run whose standard error, after its run once more, still shows that
    Wine could not start the program; None when the program ran."""
    why = wine_start_failure(err)
    if why is None:
        return None
    return "Wine failed to start the program, twice (%s): the program itself never ran" % why


def popen(command, preexec_fn=None, own_usage=False, **kwargs):
    """subprocess.Popen, the program in a session (and so a process group) of its own, with
    the processor-time limit. With own_usage, the child runs none of the runner's code before
    the program (any function there makes Python fork, and the copies of the runner's pages
    that its writes fault in count in the child's rusage), so that its rusage is the
    program's own: the limit is then set from outside, as soon as the program runs, before
    anything is fed to it."""
    if not own_usage:
        return subprocess.Popen(command, start_new_session=True,
                                preexec_fn=limited(preexec_fn), **kwargs)
    if preexec_fn is not None:
        raise ValueError("a start for the program's own rusage runs no preexec function")
    proc = subprocess.Popen(command, start_new_session=True, **kwargs)
    try:
        resource.prlimit(proc.pid, resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS + 5))
    except ProcessLookupError:
        pass  # it has ended already
    return proc


def run_tool(command, timeout, **kwargs):
    """Runs a tool of the build (cmake, cpack, objcopy) as a program under test is run: gives
    its exit status (None past the timeout, its group killed) and its output and errors."""
    proc = popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                 stderr=kwargs.pop("stderr", subprocess.PIPE), **kwargs)
    return communicate(proc, None, timeout)


def kill(proc):
    """Ends the program's whole process group: what it started goes with it."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def communicate(proc, data=None, timeout=None):
    """Feeds `data` and waits for the end: gives (exit status, standard output, standard
    error), the status None when the run passed `timeout` and its group was killed."""
    try:
        out, err = proc.communicate(data, timeout=timeout)
        return proc.returncode, out or b"", err or b""
    except subprocess.TimeoutExpired:
        kill(proc)
        try:
            out, err = proc.communicate(timeout=AFTER_KILL)
        except subprocess.TimeoutExpired:
            # a process in a group of its own (one Wine started) holds the pipes still
            proc.wait()
            out, err = b"", b""
        return None, out or b"", err or b""


def wait(proc, timeout):
    """Waits for the end: gives the exit status, or None when the run passed `timeout` and its
    group was killed."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        kill(proc)
        proc.wait()
        return None
