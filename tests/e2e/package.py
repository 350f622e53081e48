#!/usr/bin/env python3
# The program's archive as a user gets it: CPack makes it from this build, it is unpacked into
# an empty folder and the program run from another folder with divisor 0. It holds the
# stripped program, its debug file, the README and the licence; the report's line 12 can only
# come from the debug file, through the program's .gnu_debuglink.
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import split_debug  # noqa: E402  (runs a split program, reads its report and its sections)

Failure = split_debug.Failure
DEBUG_SECTIONS = (".stab", ".stabstr", ".debug_info", ".debug_line")


def check(args, tmp):
    made, unpacked, elsewhere = (os.path.join(tmp, d) for d in ("made", "unpacked", "elsewhere"))
    for folder in (unpacked, elsewhere):
        os.mkdir(folder)
    split_debug.tool(args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"),
                     "-B", made)
    archive = os.path.join(made, args.archive)
    if not os.path.isfile(archive):
        raise Failure("no %s among %s" % (args.archive, sorted(os.listdir(made))))
    split_debug.tool(args.cmake, "-E", "chdir", unpacked, args.cmake, "-E", "tar", "xf", archive)
    top = args.archive[: -len(".tar.gz")] if args.archive.endswith(".tar.gz") else \
        os.path.splitext(args.archive)[0]
    program_name = "divisione.exe" if args.platform == "windows" else "divisione"
    want = sorted([program_name, "divisione.debug", "README.md", "LICENSE"])
    have = sorted(os.listdir(unpacked))
    if have != [top] or sorted(os.listdir(os.path.join(unpacked, top))) != want:
        listing = [os.path.relpath(os.path.join(d, f), unpacked)
                   for d, _, files in os.walk(unpacked) for f in files]
        raise Failure("the archive should hold %s/ with %s; it holds %s" % (top, want, listing))
    program = os.path.join(unpacked, top, program_name)
    sections = split_debug.sections(args.objdump, program)
    kept = [s for s in DEBUG_SECTIONS if s in sections]
    if kept or ".gnu_debuglink" not in sections:
        raise Failure("the program should have a debug link and no debug sections: %s"
                      % sorted(sections))
    second, third = split_debug.report_lines(args, program, elsewhere, b"17\n0\n")
    split_debug.expect("the unpacked program", second, split_debug.ENRICHED)
    split_debug.expect("the return into the entry", third, split_debug.PLAIN)


def main():
    parser = argparse.ArgumentParser(description="Unpacks the program's archive and runs it.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--build", required=True, help="the build folder CPack packs")
    parser.add_argument("--archive", required=True, help="the name of the archive CPack makes")
    parser.add_argument("--program", required=True,
                        help="the program as built (its folder holds the Wine prefix)")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    args = parser.parse_args()
    if args.emulator:
        args.emulator = os.path.abspath(args.emulator)
    try:
        with tempfile.TemporaryDirectory(prefix="divisione-package-") as tmp:
            check(args, tmp)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("package: %s" % e)
        return 1
    print("package: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
