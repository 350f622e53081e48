#!/usr/bin/env python3
# The program split in two: a stripped copy whose .gnu_debuglink names a debug file holding
# its line information, stabs or DWARF. Run from another directory with divisor 0, its report
# still names line 12, found through either place the link is looked for; a debug file changed
# by one byte is refused.
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started  # noqa: E402

INPUT = b"7\n0\n"
ENRICHED = re.compile(rb"  \$[0-9A-F]{8}  main,  line 12 of divisione\.cpp")
PLAIN = re.compile(rb"  \$[0-9A-F]{8}")
ENRICHED_OR_PLAIN = re.compile(rb"  \$[0-9A-F]{8}(?:  main,  line 12 of divisione\.cpp)?")
TIMEOUT = {"linux": 20, "windows": 60}
TOOL_TIMEOUT = 120


class Failure(Exception):
    pass


def tool(command, *args):
    status, out, err = started.run_tool([command] + list(args), TOOL_TIMEOUT)
    if status != 0:
        raise Failure("%s %s failed (%s):\n%s" % (command, " ".join(args),
                      "no end within %d s" % TOOL_TIMEOUT if status is None else "exit %d" % status,
                      err.decode(errors="replace")))
    return out


def split(objcopy, program, folder):
    """A stripped copy of the program in folder, and its debug file; gives both paths."""
    name = os.path.basename(program)
    stripped = os.path.join(folder, name)
    debug = os.path.join(folder, os.path.splitext(name)[0] + ".dbg")
    shutil.copy(program, stripped)
    tool(objcopy, "--only-keep-debug", stripped, debug)
    # the link stores the debug file's name without its folder, and its CRC-32
    tool(objcopy, "--strip-debug", "--add-gnu-debuglink=" + debug, stripped)
    return stripped, debug


def sections(objdump, path):
    names = set()
    for line in tool(objdump, "-h", path).decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) > 1 and fields[0].isdigit():
            names.add(fields[1])
    return names


def report_lines(args, program, cwd, data=INPUT):
    """Runs the program with divisor 0 (in data) from cwd; gives lines 2 and 3 of its report."""
    command = [program]
    env = dict(os.environ, WINEDEBUG="-all")
    if args.emulator:
        command = [args.emulator, program]
        # one prefix for every run: the one the other end-to-end cases warm up
        built = os.path.dirname(os.path.abspath(args.program))
        env.setdefault("WINEPREFIX", os.path.join(built, "wineprefix"))
    def once():
        proc = started.popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=cwd, env=env)
        return started.communicate(proc, data, TIMEOUT[args.platform])
    status, out, err = started.once_more_if_wine_failed(once, errors_of=lambda result: result[2])
    if started.wine_never_started(err) is not None:
        raise Failure(started.wine_never_started(err))
    if status is None:
        raise Failure("no end within %d seconds; output:\n%r" % (TIMEOUT[args.platform], out))
    if status != 200:
        raise Failure("expected exit code 200, got %d; output:\n%r" % (status, out))
    lines = out.split(b"\r\n")
    for i, line in enumerate(lines):
        if line.startswith(b"Runtime error 200 at $") and i + 2 < len(lines):
            return lines[i + 1], lines[i + 2]
    raise Failure("no report in the output:\n%r" % out)


def expect(what, line, pattern):
    if not pattern.fullmatch(line):
        raise Failure("%s: expected %s, got %r" % (what, pattern.pattern.decode(), line))


def check(args):
    with tempfile.TemporaryDirectory(prefix="divisione-split-") as tmp:
        folder, elsewhere = os.path.join(tmp, "bin"), os.path.join(tmp, "elsewhere")
        os.mkdir(folder)
        os.mkdir(elsewhere)
        enriched = ENRICHED if args.lines else ENRICHED_OR_PLAIN
        stripped, debug = split(args.objcopy, os.path.abspath(args.program), folder)
        have = sections(args.objdump, stripped)
        debug_info = [s for s in have if s.startswith((".stab", ".debug_"))]
        if debug_info or ".gnu_debuglink" not in have:
            raise Failure("the stripped program should have a debug link and no line "
                          "information: %s" % sorted(have))

        # The name in the link is not in the current directory: found beside the program.
        second, third = report_lines(args, stripped, elsewhere)
        expect("beside the program", second, enriched)
        expect("beside the program, the return into the entry", third, PLAIN)

        # The name in the link, taken relative to the current directory.
        moved = os.path.join(elsewhere, os.path.basename(debug))
        shutil.move(debug, moved)
        expect("in the current directory", report_lines(args, stripped, elsewhere)[0], enriched)

        # Neither place holds it: the program's own file has no line information.
        os.remove(moved)
        expect("no debug file", report_lines(args, stripped, elsewhere)[0], PLAIN)

        # One byte changed: the CRC-32 differs and the debug file is refused.
        stripped, debug = split(args.objcopy, os.path.abspath(args.program), folder)
        with open(debug, "r+b") as f:
            f.seek(os.path.getsize(debug) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x01]))
        expect("debug file changed by one byte", report_lines(args, stripped, elsewhere)[0], PLAIN)


def main():
    parser = argparse.ArgumentParser(description="Runs the split program with its debug file.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", required=True,
                        help="the program as built, with its line information")
    parser.add_argument("--objcopy", required=True, help="the objcopy of the program's tool chain")
    parser.add_argument("--objdump", default="objdump", help="lists the sections of either format")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--lines", action="store_true",
                        help="the line found through the link must name main, line 12 and the file")
    args = parser.parse_args()
    try:
        check(args)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("split_debug: %s" % e)
        return 1
    print("split_debug: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
