#!/usr/bin/env python3
# The hostile starts of the Linux programs' signal state, stack and descriptors: each must
# end as the plain start ends, or as Windows would end it. hostile_start.py runs them.
import os
import signal
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_start as h  # noqa: E402
import run  # noqa: E402
from cases import DIVISION_BY_ZERO, PROMPT_N, PROMPTS, dialogue, normal_end, report  # noqa: E402

WORKED = b"17\r\n5\r\n\r\n"
OVERFLOW = PROMPTS + report(215, 12)


def report_of(code):
    """A fault body's end: a report of that error, ended by its empty line (check.py judges
    the rest of its shape)."""
    def check(result):
        if b"Runtime error %d at $" % code not in result.out or \
                not result.out.endswith(b"\r\n\r\n"):
            return "expected the report of run-time error %d" % code
        return None
    return check


def no_report(result):
    return "a signal sent from outside is no run-time error" if b"Runtime error" in result.out \
        else None


STARTS = []


def start(*args, **kwargs):
    STARTS.append(h.Start(*args, **kwargs))


# --- Fault signals blocked or ignored by the parent: the faults still become run-time errors ---

for how, parent in [("blocked", h.block_fault_signals), ("ignored", h.ignore_fault_signals)]:
    start("signals-%s-worked-example" % how, WORKED, normal_end(3, 2), 0, parent=(parent,))
    start("signals-%s-divide-by-zero" % how, dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200,
          parent=(parent,))
    start("signals-%s-divide-min-by-minus-one" % how, dialogue(b"-2147483648", b"-1"), OVERFLOW,
          215, parent=(parent,))
    for body, code in [("stack_overflow", 202), ("sse_divide_by_zero", 217),
                       ("illegal_instruction", 216), ("breakpoint", 255),
                       ("access_violation", 216)]:
        start("signals-%s-%s" % (how, body.replace("_", "-")), b"", report_of(code), code,
              program=body, parent=(parent,))

# --- A small stack limit: the program runs on a stack of its own, and ends as with none ---

SMALL_STACK = (h.stack_limit(8192), h.fixed_stack_position)
start("stack-8k-worked-example", WORKED, normal_end(3, 2), 0, parent=SMALL_STACK)
start("stack-8k-divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200, parent=SMALL_STACK)
start("stack-8k-stack-overflow", b"", report_of(202), 202, program="stack_overflow",
      parent=SMALL_STACK)
# The kernel's stack full to the brim with the largest environment it takes.
start("stack-least-room-divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200,
      parent=SMALL_STACK, least_room=True)
start("stack-8k-signals-blocked-divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200,
      parent=SMALL_STACK + (h.block_fault_signals,))

# Every limit the kernel starts the program under, its stack placed at random or not, many
# runs each: the kernel's random offset of its first stack pointer leaves a small limit more
# room in one run than in the next.
STACK_RUNS = 16
for limit in (4096, 6144, 8192, 16384, 32768, 65536):
    for placed, parent in [("random", ()), ("fixed", (h.fixed_stack_position,))]:
        name = "stack-limit-%dk-%s-" % (limit // 1024, placed)
        for outcome, stdin, expect, code, program in [
                ("worked-example", WORKED, normal_end(3, 2), 0, "divisione"),
                ("divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200, "divisione"),
                ("stack-overflow", b"", report_of(202), 202, "stack_overflow")]:
            start(name + outcome, stdin, expect, code, program=program, parent=parent,
                  stack=limit, runs=STACK_RUNS)
# The least limit with the fault signals blocked or ignored: the overflow's signal still
# reaches its handler on the alternate stack.
for how, parent in [("blocked", h.block_fault_signals), ("ignored", h.ignore_fault_signals)]:
    start("stack-limit-4k-fixed-signals-%s-stack-overflow" % how, b"", report_of(202), 202,
          program="stack_overflow", parent=(h.fixed_stack_position, parent), stack=4096,
          runs=STACK_RUNS)

# --- Non-blocking descriptors wait as blocking Windows handles do, without a busy loop ---

start("stdin-nonblocking-written-late", WORKED, normal_end(3, 2), 0, stdin_kind="late",
      at_most={"read": 4, "poll": 2})
start("stdin-nonblocking-written-late-divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO,
      200, stdin_kind="late")
start("stdout-nonblocking-full-at-first", WORKED, normal_end(3, 2), 0, stdout_kind="full",
      at_most={"write": 3, "poll": 2})
start("stdout-nonblocking-full-at-first-report", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200,
      stdout_kind="full")

# A failing poll is a failed read: with standard input empty and its writer open, the
# dividend's read waits in poll, which fails (ENOMEM: Windows' 8) and ends the dialogue at line
# 7, never retried for ever.
start("stdin-nonblocking-idle-poll-fails", b"", PROMPT_N + report(8, 7), 8, stdin_kind="idle",
      strace=("-e", "inject=poll:error=ENOMEM"), at_most={"read": 2, "poll": 1})
# A write that takes one byte is no failure: the rest follows, and the run ends as it would.
# strace's result stands in for the call, so that one byte is never written.
start("write-takes-one-byte", WORKED, normal_end(3, 2)[1:], 0,
      strace=("-e", "inject=write:retval=1:when=1"))

# --- EAGAIN and EINTR injected into the program's own reads and writes: waited out or made
# again, never an error ---

for error in ("EAGAIN", "EINTR"):
    for call in ("read", "write"):
        for when in ("1", "1..3"):
            start("%s-%s-%s" % (error.lower(), call, when.replace("..", "-to-")), WORKED,
                  normal_end(3, 2), 0, strace=("-e", "inject=%s:error=%s:when=%s" % (call, error, when)))
start("eagain-read-divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200,
      strace=("-e", "inject=read:error=EAGAIN:when=1"))

# --- A handled signal sent by another process ends the process as that signal does ---

for sig in h.FAULT_SIGNALS:
    name = signal.Signals(sig).name[3:].lower()
    start("kill-%s" % name, b"", no_report, -sig, kill=sig)
start("kill-segv-signals-ignored", b"", no_report, -signal.SIGSEGV, kill=signal.SIGSEGV,
      parent=(h.ignore_fault_signals,))

if __name__ == "__main__":
    sys.exit(h.main(STARTS))
