# The end-to-end cases of the division dialogue: one table that both programs run, so that
# the Linux program and the Windows program cannot drift apart.
#
# Each case gives the bytes of standard input (or STDIN_CLOSED), where standard output goes,
# the bytes expected there and the exit code. Expected bytes may hold placeholders:
#   {ADDR}     eight upper-case hexadecimal digits, any address;
#   {ERRADDR}  the address of the report's first line; every {ERRADDR} is the same address;
#   {LINEn}    a backtrace line of that same address: "  $" and its digits, alone or followed
#              by "  main,  line n of divisione.cpp" (only the latter with --lines).
# A platform whose facts differ overrides fields under its own name.
from dataclasses import dataclass, field, replace
from typing import Optional

STDIN_CLOSED = None

PROMPT_N = b"Inserisci dividendo:  \r\n"
PROMPT_D = b"Inserisci divisore:  \r\n"
PROMPTS = PROMPT_N + PROMPT_D


def result(quotient, remainder):
    return b"Il quoziente della divisione e':  %d ed il resto e':  %d\r\n" % (quotient, remainder)


def report(code, line):
    """The four lines of a run-time error raised by the dialogue's own line `line`."""
    return b"Runtime error %d at ${ERRADDR}\r\n{LINE%d}\r\n  ${ADDR}\r\n\r\n" % (code, line)


def normal_end(quotient, remainder):
    return PROMPTS + result(quotient, remainder)


DIVISION_BY_ZERO = PROMPTS + report(200, 12)


@dataclass
class Case:
    name: str
    stdin: Optional[bytes]     # all of standard input (pty: see typed); STDIN_CLOSED: fd 0 closed
    expect: Optional[bytes]    # what standard output receives; None where it cannot be read
    exit: int
    stdout: str = "pipe"       # pipe, file, pty, full (/dev/full), broken (a pipe without reader),
    #                            closed (descriptor 1 closed)
    platforms: tuple = ("linux", "windows")
    typed: list = field(default_factory=list)  # pty: (output awaited, line then typed) in turn
    check: str = ""            # a check of its own beside the comparison: syscalls, idiv-address
    windows: dict = field(default_factory=dict)
    linux: dict = field(default_factory=dict)

    def on(self, platform):
        """The case as it runs on that platform."""
        return replace(self, **getattr(self, platform)) if getattr(self, platform) else self


CASES = []


def case(*args, **kwargs):
    CASES.append(Case(*args, **kwargs))


def dialogue(dividend, divisor):
    return b"%s\r\n%s\r\n\r\n" % (dividend, divisor)


# --- Division: quotient truncated toward zero, remainder with the sign of the dividend ---

case("worked-example", b"17\r\n5\r\n\r\n", normal_end(3, 2), 0)
for name, n, d, q, r in [
    ("negative-dividend", -17, 5, -3, -2),
    ("negative-divisor", 17, -5, -3, 2),
    ("both-negative", -17, -5, 3, -2),
    ("zero-dividend", 0, 7, 0, 0),
    ("min-by-one", -2147483648, 1, -2147483648, 0),
    ("min-by-max", -2147483648, 2147483647, -1, -1),
    ("max-by-min", 2147483647, -2147483648, 0, 2147483647),
    ("min-by-minus-two", -2147483648, -2, 1073741824, 0),
]:
    case("divide-" + name, dialogue(b"%d" % n, b"%d" % d), normal_end(q, r), 0)

# --- The dividend's line: what one token reads, with the divisor 1 on the next line ---
# A value is shown as the quotient; None marks a token that is no number (error 106).
for name, line, value in [
    ("blanks-before", b"  42", 42),
    ("tab-before", b"\t42", 42),
    ("control-bytes-before", b"\x01\x02\x07\x0042", 42),
    ("plus", b"+7", 7),
    ("minus-zero", b"-0", 0),
    ("leading-zeros", b"007", 7),
    ("hex-dollar", b"$1F", 31),
    ("hex-0x", b"0x1F", 31),
    ("hex-0X", b"0X1F", 31),
    ("hex-x", b"x1F", 31),
    ("hex-X", b"X1F", 31),
    ("hex-lower-case", b"$ff", 255),
    ("hex-mixed-case", b"$fF", 255),
    ("hex-negative", b"-0x1F", -31),
    ("binary", b"%101", 5),
    ("octal", b"&17", 15),
    ("max", b"2147483647", 2147483647),
    ("max-plus-one", b"2147483648", None),
    ("plus-max-plus-one", b"+2147483648", None),
    ("min-minus-one", b"-2147483649", None),
    ("decimal-all-ones", b"4294967295", None),
    ("min", b"-2147483648", -2147483648),
    ("min-leading-zeros", b"-0000000000002147483648", -2147483648),
    ("hex-max", b"$7FFFFFFF", 2147483647),
    ("hex-sign-bit", b"$80000000", -2147483648),
    ("hex-minus-sign-bit", b"-$80000000", -2147483648),
    ("hex-all-ones", b"$FFFFFFFF", -1),
    ("hex-plus-all-ones", b"+$FFFFFFFF", -1),
    ("hex-minus-one", b"-$1", -1),
    ("hex-minus-all-ones", b"-$FFFFFFFF", 1),
    ("hex-33-bits", b"$100000000", None),
    ("binary-32-ones", b"%" + b"1" * 32, -1),
    ("octal-32-bits", b"&37777777777", -1),
    ("binary-33-ones", b"%" + b"1" * 33, None),
    ("octal-33-bits", b"&40000000000", None),
    ("letters-after-digits", b"12abc", None),
    ("hex-digits-without-prefix", b"1F", None),
    ("decimal-point", b"1.5", None),
    ("thousands-comma", b"1,000", None),
    ("octal-digit-8", b"&8", None),
    ("binary-digit-2", b"%2", None),
    ("zero-before-0x", b"00x1F", None),
    ("dollar-alone", b"$", None),
    ("percent-alone", b"%", None),
    ("ampersand-alone", b"&", None),
    ("x-alone", b"x", None),
    ("0x-alone", b"0x", None),
    ("plus-alone", b"+", None),
    ("minus-alone", b"-", None),
    ("blank-after-sign", b"- 5", None),
    ("minus-after-prefix", b"$-1", None),
    ("plus-minus", b"+-5", None),
    ("minus-minus", b"--5", None),
    ("letters", b"abc", None),
    ("two-numbers", b"12 34", 12),              # the rest of the line is discarded
    ("300-digits", b"1" * 300, None),           # the token is the first 255 digits
    ("254-zeros-then-5", b"0" * 254 + b"5", 5),
    ("255-zeros-then-7", b"0" * 255 + b"7", 0),  # the token is the zeros; the 7 is discarded
]:
    if value is None:
        case("dividend-" + name, dialogue(line, b"1"), PROMPT_N + report(106, 7), 106)
    else:
        case("dividend-" + name, dialogue(line, b"1"), normal_end(value, 0), 0)

case("divisor-letters", dialogue(b"17", b"abc"), PROMPTS + report(106, 9), 106)
case("divisor-max-plus-one", dialogue(b"17", b"2147483648"), PROMPTS + report(106, 9), 106)
case("divisor-254-zeros-then-7", dialogue(b"14", b"0" * 254 + b"7"), normal_end(2, 0), 0)
# The 256th byte stays for the rest of the line: the divisor is 0, not 7.
case("divisor-255-zeros-then-7", dialogue(b"14", b"0" * 255 + b"7"), DIVISION_BY_ZERO, 200)

# --- The whole of standard input: line ends, empty lines, end of input ---

for name, data, outcome in [
    ("lf-line-ends", b"17\n5\n\n", (3, 2)),
    ("lone-cr-line-ends", b"17\r5\r\r", (3, 2)),
    ("no-final-line-end", b"7\n2", (3, 1)),
    ("ends-after-divisor", b"7\r\n2\r\n", (3, 1)),
    ("empty-lines-before-dividend", b"\r\n\n\r\n42\r\n1\r\n\r\n", (42, 0)),
    ("empty-line-before-divisor", b"12\r\n\r\n34\r\n", (0, 12)),
    ("rest-of-line-discarded", b"12 34\r\n5\r\n", (2, 2)),
    ("lone-cr-ends-dividend", b"12\r34\r\n", (0, 12)),
    ("lf-ends-dividend", b"12\n34\n", (0, 12)),
    ("300-blanks-before-dividend", b" " * 300 + b"8\r\n4\r\n", (2, 0)),
    ("both-on-one-line", b"12 34\r\n", None),   # the divisor meets end of input: 0
    ("empty-input", b"", None),
    ("ends-after-dividend", b"7\n", None),
    ("ctrl-z-first", b"\x1a\r\n5\r\n", None),   # the Ctrl-Z is never consumed; 5 is never read
    ("ctrl-z-after-dividend", b"12\x1a\r\n", None),
    ("ctrl-z-inside-dividend", b"1\x1a2\r\n", None),
]:
    if outcome is None:
        case("input-" + name, data, DIVISION_BY_ZERO, 200)
    else:
        case("input-" + name, data, normal_end(*outcome), 0)

# --- Faults of the division ---

case("divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200)
case("divide-zero-by-zero", dialogue(b"0", b"0"), DIVISION_BY_ZERO, 200)
# Wine 8 reports this divide fault as STATUS_INTEGER_DIVIDE_BY_ZERO where Windows reports
# STATUS_INTEGER_OVERFLOW; the Windows program maps what its platform reports.
case("divide-min-by-minus-one", dialogue(b"-2147483648", b"-1"), PROMPTS + report(215, 12), 215,
     windows=dict(expect=DIVISION_BY_ZERO, exit=200))

# --- Where standard input and standard output are ---

# A closed descriptor 0 is an invalid handle on Linux (6); Wine hands the program a handle
# whose reads fail with error 1.
case("stdin-closed", STDIN_CLOSED, PROMPT_N + report(6, 7), 6,
     windows=dict(expect=PROMPT_N + report(1, 7), exit=1))
case("stdout-file", b"17\r\n5\r\n\r\n", normal_end(3, 2), 0, stdout="file")
case("stdout-file-divide-by-zero", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200, stdout="file")
case("stdout-file-bad-dividend", dialogue(b"abc", b"5"), PROMPT_N + report(106, 7), 106,
     stdout="file")
# /dev/full is a character device, on Linux and under Wine: the first line end fails.
case("stdout-full", b"17\r\n5\r\n\r\n", None, 101, stdout="full")
# Standard output closed (>&-): the final write of a normal run fails, the dialogue's output
# is lost, and the run ends with 101 as on a full device; a report's own failed write keeps
# its number.
case("stdout-closed", b"17\r\n5\r\n\r\n", None, 101, stdout="closed")
case("stdout-closed-divide-by-zero", dialogue(b"17", b"0"), None, 200, stdout="closed")
# Nobody reads the pipe: the final write fails, unreported, and the exit code stays 0.
case("stdout-broken-pipe", b"17\r\n5\r\n\r\n", None, 0, stdout="broken")

# On a terminal each prompt must be there before the program waits for the line after it.
# Wine rewrites console output with escape sequences, so these run on Linux only.
case("terminal-worked-example", b"", normal_end(3, 2), 0, stdout="pty", platforms=("linux",),
     typed=[(PROMPT_N, b"17\n"), (PROMPT_D, b"5\n"), (result(3, 2), b"\n")])
case("terminal-empty-line-at-prompt", b"", normal_end(3, 2), 0, stdout="pty",
     platforms=("linux",),
     typed=[(PROMPT_N, b"\n"), (b"", b"17\n"), (PROMPT_D, b"5\n"), (result(3, 2), b"\n")])
case("terminal-bad-dividend", b"", PROMPT_N + report(106, 7), 106, stdout="pty",
     platforms=("linux",), typed=[(PROMPT_N, b"abc\n")])
case("terminal-divide-by-zero", b"", DIVISION_BY_ZERO, 200, stdout="pty", platforms=("linux",),
     typed=[(PROMPT_N, b"17\n"), (PROMPT_D, b"0\n")])

# --- Checks of their own ---

# A normal run on pipes: at most 14 system calls, execve included (the alternate signal stack
# and the unblocking of the fault signals among them); each descriptor's type asked once; the
# output in one write.
case("syscalls", b"17\r\n5\r\n\r\n", normal_end(3, 2), 0, platforms=("linux",), check="syscalls")
# A normal run on pipes touches few pages: the fault path's data and buffers stay untouched.
case("page-faults", b"17\r\n5\r\n\r\n", normal_end(3, 2), 0, platforms=("linux",),
     check="page-faults")
# The report's address is the quotient's IDIV in the program file; the remainder's follows.
case("idiv-address", dialogue(b"17", b"0"), DIVISION_BY_ZERO, 200, check="idiv-address")


def cases_for(platform):
    return [c.on(platform) for c in CASES if platform in c.platforms]
