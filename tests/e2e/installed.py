#!/usr/bin/env python3
# The example built as a user builds it: this build installed into a scratch prefix, the
# example's folder copied out of the tree and configured against that prefix alone, with the
# installed toolchain file; then its shape and its whole table (media.py).
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))


class Failure(Exception):
    pass


def step(what, command, **kwargs):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)
    if done.returncode != 0:
        raise Failure("%s failed (%s):\n%s" % (what, " ".join(command),
                                               done.stdout.decode(errors="replace")))


def check(args, tmp):
    prefix, source, build = (os.path.join(tmp, d) for d in ("prefix", "media", "build"))
    step("the install", [args.cmake, "--install", args.build, "--prefix", prefix])
    shutil.copytree(os.path.join(SOURCE, "examples", "media"), source)
    toolchain = os.path.join(prefix, "share", "divisione", "cmake", "toolchain.cmake")
    step("configuring the example", [args.cmake, "-S", source, "-B", build, "-G", "Ninja",
                                     "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                                     "-DCMAKE_PREFIX_PATH=" + prefix])
    step("building the example", [args.cmake, "--build", build])
    program = os.path.join(build, "media.exe" if args.platform == "windows" else "media")
    shape = [sys.executable, os.path.join(HERE, "program_shape.py"), "--platform", args.platform,
             "--program", program, "--objdump", args.objdump, "--nm", args.nm,
             "--lineinfo", "DWARF"]  # what a program that names none carries
    for name in ("main.cpp", "numbers.cpp", "totals.cpp"):
        shape += ["--source", name]
    step("the program's shape", shape)
    table = [sys.executable, os.path.join(HERE, "media.py"), "--platform", args.platform,
             "--program", program, "--addr2line", args.addr2line, "--all"]
    if args.emulator:
        table += ["--emulator", args.emulator]
    done = subprocess.run(table, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    print(done.stdout.decode(errors="replace"), end="")
    if done.returncode != 0:
        raise Failure("the example's table failed against %s" % program)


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
