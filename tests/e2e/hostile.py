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


def report_with_room(result):
    """200 with the whole report, or 202 where the report itself ran out of stack: then the
    report of 202 follows what the report of 200 had written, in the room the overflow leaves."""
    if result.status == 200:
        return None if run.matches(DIVISION_BY_ZERO, result.out, False) else \
            "a division by zero must give its whole report"
    if not result.out.startswith(PROMPTS + b"Runtime error ") or \
            b"Runtime error 202 at $" not in result.out or not result.out.endswith(b"\r\n\r\n"):
        return "the prompts, then a report of 202 that ends with an empty line"
    return None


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

# --- A small stack: the signal's frame goes on the alternate stack, the report finds room ---

SMALL_STACK = (h.stack_limit(8192), h.fixed_stack_position)
start("stack-8k-worked-example", WORKED, normal_end(3, 2), 0, parent=SMALL_STACK)
start("stack-8k-divide-by-zero", dialogue(b"17", b"0"), report_with_room, (200, 202),
      parent=SMALL_STACK)
start("stack-8k-stack-overflow", b"", report_of(202), 202, program="stack_overflow",
      parent=SMALL_STACK)
# With the least room that holds the dialogue, the signal's frame has no room on the stack,
# and the report runs out of it: the overflow's reserve then holds a report of 202.
start("stack-least-room-divide-by-zero", dialogue(b"17", b"0"), report_with_room, (200, 202),
      parent=SMALL_STACK, least_room=True)
start("stack-8k-signals-blocked-divide-by-zero", dialogue(b"17", b"0"), report_with_room,
      (200, 202), parent=SMALL_STACK + (h.block_fault_signals,))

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
