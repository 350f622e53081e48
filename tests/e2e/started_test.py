#!/usr/bin/env python3
# What the runners promise of every program they start: a run past its time limit ends with
# everything it started, and a run that nobody waits for any more still ends, by its limit on
# processor time.
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started  # noqa: E402


def group_gone(pgid, deadline):
    while time.monotonic() < deadline:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.02)
    return False


def timed_out_run_ends_with_its_children():
    # a shell that leaves a child of its own behind, in the background, as a Wine start does
    proc = started.popen(["sh", "-c", "sleep 300 & exec sleep 300"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    status, _, _ = started.communicate(proc, None, timeout=0.5)
    if status is not None:
        return "the run ended by itself (%s) before its time limit" % status
    if not group_gone(proc.pid, time.monotonic() + 10):
        started.kill(proc)
        return "the background child outlived the run's time limit"
    return None


def processor_time_is_limited():
    # the shell reads its limit only once it has read its command from standard input, so
    # the limit a start for the program's own rusage sets from outside is in place by then
    for own_usage in (False, True):
        proc = started.popen(["sh"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, own_usage=own_usage)
        status, out, _ = started.communicate(proc, b"ulimit -t; ulimit -H -t\n", timeout=10)
        want = b"%d\n%d\n" % (started.CPU_SECONDS, started.CPU_SECONDS + 5)
        if status != 0 or out != want:
            return "ulimit -t gives %r (exit %s), not %r (own_usage %s)" % (out, status, want,
                                                                          own_usage)
    return None


def own_usage_counts_only_the_programs_page_faults():
    # the same program started both ways: the runner's pages that a preexec function's child
    # copies are the difference, far more than the faults of the program itself
    faults = {}
    for own_usage in (False, True):
        proc = started.popen(["true"], stdout=subprocess.DEVNULL, own_usage=own_usage)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        faults[own_usage] = usage.ru_minflt + usage.ru_majflt
    if not faults[True] * 2 < faults[False]:
        return "page faults %d with the runner's code in the child, %d without it" % (
            faults[False], faults[True])
    return None


# standard error of a run -> whether it tells that Wine itself failed to start the program
WINE_ERRORS = [
    (b"wine client error:0: recvmsg: Connection reset by peer\n", True),
    (b"wine client error:4c: write: Bad file descriptor\n", True),
    (b"wine: could not load kernel32.dll, status c0000135\n", True),
    (b"wine: failed to start wineboot.exe\n", True),
    (b"wine: created the configuration directory '/tmp/prefix'\n", False),
    (b"", False),
    (b"Runtime error 200 at $00401234\r\n", False),
    # a crash of the program itself, told by Wine's debugger
    (b"wine: Unhandled page fault on read access to 00000000 at address 00401234\n", False),
]


def wine_start_failures_are_told_from_the_programs_own():
    for err, failed in WINE_ERRORS:
        if (started.wine_start_failure(err) is not None) != failed:
            return "%r taken for %s" % (err, "the program's own end" if failed else
                                        "a failed Wine start")
    return None


def only_a_failed_wine_start_runs_again():
    # (exit status, standard error) of the runs in turn -> how many runs are made
    cases = [
        ([(1, b"wine client error:0: recvmsg: Connection reset by peer\n"), (200, b"")], 2),
        ([(1, b"wine client error:0: recvmsg: Connection reset by peer\n")] * 3, 2),
        ([(200, b""), (0, b"")], 1),
        ([(-11, b""), (0, b"")], 1),
    ]
    for runs, made in cases:
        left = list(runs)
        result = started.once_more_if_wine_failed(lambda: left.pop(0), errors_of=lambda r: r[1])
        if len(runs) - len(left) != made or result != runs[made - 1]:
            return "runs %r: %d made, %d due" % (runs, len(runs) - len(left), made)
    return None


CHECKS = [timed_out_run_ends_with_its_children, processor_time_is_limited,
          own_usage_counts_only_the_programs_page_faults,
          wine_start_failures_are_told_from_the_programs_own, only_a_failed_wine_start_runs_again]


def main():
    failed = 0
    for check in CHECKS:
        why = check()
        print("%s: %s" % (check.__name__, "FAILED: " + why if why else "passed"))
        failed += why is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
