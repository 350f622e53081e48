#!/usr/bin/env python3
# The example built as a user builds it: this build installed into a scratch prefix, the
# example's folder copied out of the tree and configured against that prefix alone, with the
# installed toolchain file; then its shape and its whole table (media.py). Then built again
# with its build folder inside its own folder, and with its sources in several folders (one
# beside the others, its header in an include folder): every file is still named alone. Last,
# the example shop (three folders, OPTIMIZE 2) built the same way, and cases of its table.
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started  # noqa: E402

STEP_TIMEOUT = 240   # seconds for one step: an install, a configure, a build, the table
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))


class Failure(Exception):
    pass


def step(what, command):
    status, out, _ = started.run_tool(command, STEP_TIMEOUT, stderr=subprocess.STDOUT)
    if status != 0:
        raise Failure("%s failed (%s, %s):\n%s" % (
            what, " ".join(command), "no end within %d s" % STEP_TIMEOUT if status is None
            else "exit %d" % status, out.decode(errors="replace")))
    return out


# The cases of media.py whose reports name each of the example's files.
REPORT_CASES = ["bad-number", "sum-overflows", "empty-input", "stdin-closed"]
# shop's: a header's template inlined into a method, a read, a call that ends its function
SHOP_CASES = ["division-by-zero", "bad-integer", "own-error"]


def build_example(args, prefix, source, build, lineinfo=None, name="media"):
    toolchain = os.path.join(prefix, "share", "divisione", "cmake", "toolchain.cmake")
    configure = [args.cmake, "-S", source, "-B", build, "-G", "Ninja",
                 "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_PREFIX_PATH=" + prefix]
    if lineinfo:
        configure.append("-DDIVISIONE_LINEINFO=" + lineinfo)
    step("configuring the example in %s" % build, configure)
    step("building the example in %s" % build, [args.cmake, "--build", build])
    return os.path.join(build, name + ".exe" if args.platform == "windows" else name)


def run_table(args, program, cases, runner="media.py"):
    table = [sys.executable, os.path.join(HERE, runner), "--platform", args.platform,
             "--program", program, "--addr2line", args.addr2line]
    table += ["--all"] if cases is None else [a for c in cases for a in ("--case", c)]
    if args.emulator:
        table += ["--emulator", args.emulator]
    status, out, _ = started.run_tool(table, STEP_TIMEOUT, stderr=subprocess.STDOUT)
    print(out.decode(errors="replace"), end="")
    if status != 0:
        raise Failure("the example's table failed against %s" % program)


def spread_over_folders(source):
    """Moves numbers.cpp into lib/ and media.h into include/, named by INCLUDE_DIRECTORIES."""
    os.makedirs(os.path.join(source, "lib"))
    os.makedirs(os.path.join(source, "include"))
    os.rename(os.path.join(source, "numbers.cpp"), os.path.join(source, "lib", "numbers.cpp"))
    os.rename(os.path.join(source, "media.h"), os.path.join(source, "include", "media.h"))
    lists = os.path.join(source, "CMakeLists.txt")
    with open(lists) as f:
        text = f.read()
    call = "divisione_add_program(media main.cpp numbers.cpp totals.cpp)"
    if call not in text:
        raise Failure("the example's CMakeLists.txt no longer holds %r" % call)
    with open(lists, "w") as f:
        f.write(text.replace(call, "divisione_add_program(media main.cpp lib/numbers.cpp "
                                   "totals.cpp INCLUDE_DIRECTORIES include)"))


def check(args, tmp):
    prefix, source, build = (os.path.join(tmp, d) for d in ("prefix", "media", "build"))
    step("the install", [args.cmake, "--install", args.build, "--prefix", prefix])
    shutil.copytree(os.path.join(SOURCE, "examples", "media"), source)
    program = build_example(args, prefix, source, build)
    shape = [sys.executable, os.path.join(HERE, "program_shape.py"), "--platform", args.platform,
             "--program", program, "--objdump", args.objdump, "--nm", args.nm,
             "--lineinfo", "DWARF"]  # what a program that names none carries
    for name in ("main.cpp", "numbers.cpp", "totals.cpp"):
        shape += ["--source", name]
    step("the program's shape", shape)
    run_table(args, program, None)
    # the build folder inside the example's folder, as its README builds it
    run_table(args, build_example(args, prefix, source, os.path.join(source, "build")),
              REPORT_CASES)
    spread = os.path.join(tmp, "spread")
    shutil.copytree(os.path.join(SOURCE, "examples", "media"), spread)
    spread_over_folders(spread)
    for lineinfo in ("DWARF", "STABS"):
        program = build_example(args, prefix, spread, os.path.join(spread, "build-" + lineinfo),
                                lineinfo)
        run_table(args, program, REPORT_CASES)
    shop = os.path.join(tmp, "shop")
    shutil.copytree(os.path.join(SOURCE, "examples", "shop"), shop)
    run_table(args, build_example(args, prefix, shop, os.path.join(shop, "build"), name="shop"),
              SHOP_CASES, "shop.py")


def main():
    parser = argparse.ArgumentParser(description="Builds the example against an installed prefix.")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--build", required=True, help="the build folder to install")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--addr2line", default="addr2line")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    args = parser.parse_args()
    try:
        with tempfile.TemporaryDirectory(prefix="divisione-installed-") as tmp:
            check(args, tmp)
    except Failure as e:
        print("installed: %s" % e)
        return 1
    print("installed: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
