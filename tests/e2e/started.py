# How every runner starts a program under test: in a process group of its own, which the
# runner kills whole on a timeout, and with a limit on its processor time, which ends a
# program that a fault has made to loop even when nobody waits for it any more (a runner that
# ctest stopped at its own timeout kills nothing).
import os
import resource
import signal
import subprocess

# Processor seconds a program may take: above what any run of the suite takes under Wine on a
# busy machine, far below the minutes a loop would spin. SIGXCPU at the soft limit, SIGKILL
# at the hard.
CPU_SECONDS = 60


def limited(then=None):
    """A preexec function: the processor-time limit, then `then` (a parent's own steps)."""
    def setup():
        resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS + 5))
        if then is not None:
            then()
    return setup


def popen(command, preexec_fn=None, **kwargs):
    """subprocess.Popen, the program in a session (and so a process group) of its own, with
    the processor-time limit."""
    return subprocess.Popen(command, start_new_session=True, preexec_fn=limited(preexec_fn),
                            **kwargs)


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
        out, err = proc.communicate()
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
