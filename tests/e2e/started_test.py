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
    proc = started.popen(["sh", "-c", "ulimit -t; ulimit -H -t"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    status, out, _ = started.communicate(proc, None, timeout=10)
    want = b"%d\n%d\n" % (started.CPU_SECONDS, started.CPU_SECONDS + 5)
    if status != 0 or out != want:
        return "ulimit -t gives %r (exit %s), not %r" % (out, status, want)
    return None


CHECKS = [timed_out_run_ends_with_its_children, processor_time_is_limited]


def main():
    failed = 0
    for check in CHECKS:
        why = check()
        print("%s: %s" % (check.__name__, "FAILED: " + why if why else "passed"))
        failed += why is not None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
