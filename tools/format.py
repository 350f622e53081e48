#!/usr/bin/env python3
"""Formats the tree's C and C++ files with clang-format and .clang-format (make format), or,
with --check, names those that are not formatted and fails."""
import argparse
import os
import shutil
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FOLDERS = ["core", "textio", "diagnostics", "platform", "program", "tests", "tools", "fuzz",
           "bench", "examples"]
EXTENSIONS = (".c", ".cpp", ".h")
# Their layout is what they test, line by line:
KEPT = {
    # the dialogue's statements stand on the source lines its table names, one a line
    "program/divisione.cpp",
}
KEPT_FOLDERS = (
    "tests/fixtures/",   # compiled at test time; the oracles read their lines and files
)


def sources():
    found = []
    for folder in FOLDERS:
        for directory, subfolders, files in os.walk(os.path.join(ROOT, folder)):
            subfolders.sort()
            for name in sorted(files):
                path = os.path.relpath(os.path.join(directory, name), ROOT).replace(os.sep, "/")
                if name.endswith(EXTENSIONS) and path not in KEPT and \
                        not path.startswith(KEPT_FOLDERS):
                    found.append(path)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check", action="store_true", help="change nothing; fail when unformatted")
    parser.add_argument("--clang-format", default=shutil.which("clang-format-14") or "clang-format")
    args = parser.parse_args()
    files = sources()
    if not args.check:
        return subprocess.run([args.clang_format, "-i"] + files, cwd=ROOT).returncode
    done = subprocess.run([args.clang_format, "--dry-run", "--Werror"] + files, cwd=ROOT,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    places = {}
    for line in done.stderr.splitlines():
        path, colon, rest = line.partition(":")
        if colon and path in files and "[-Wclang-format-violations]" in rest:
            places[path] = places.get(path, 0) + 1
    if done.returncode != 0 and not places:
        print(done.stderr, end="")
        return 1
    unformatted = ["  %s (%d places)" % (path, places[path]) for path in files if path in places]
    if unformatted:
        print("%d of %d C and C++ files are not formatted:" % (len(unformatted), len(files)))
        print("\n".join(unformatted))
        print("Run: make format")
        return 1
    print("%d C and C++ files formatted" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
