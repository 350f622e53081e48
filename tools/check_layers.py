#!/usr/bin/env python3
"""Checks that every include of the run-time and the program runs downward, or within its layer.

Layers, lowest first: platform, textio, core, diagnostics, program. A file of one layer includes
headers of its own layer and of those below; a header named without a folder is its own
folder's. Where a lower layer must reach a higher one, it goes through a hook or a table that
the higher one fills in, never through an include.
"""
import argparse
import os
import re
import sys

LAYERS = ["platform", "textio", "core", "diagnostics", "program"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
EXTENSIONS = (".c", ".cpp", ".h", ".S")


def layer_of(path):
    top = path.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def upward_includes(root):
    """(file, line number, included header, why) for every include that breaks the order."""
    found = []
    for layer in LAYERS:
        for directory, subfolders, files in os.walk(os.path.join(root, layer)):
            subfolders.sort()
            for name in sorted(files):
                if not name.endswith(EXTENSIONS):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                with open(os.path.join(root, path), errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or "/" not in m.group(1):
                            continue
                        header = m.group(1)
                        target = layer_of(header)
                        if target is None:
                            found.append((path, number, header, "outside the layers"))
                        elif target > LAYERS.index(layer):
                            found.append((path, number, header, "%s is above %s"
                                          % (LAYERS[target], layer)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."),
                        help="the tree whose layer folders are read")
    args = parser.parse_args()
    found = upward_includes(os.path.normpath(args.root))
    for path, number, header, why in found:
        print("%s:%d: includes %s: %s" % (path, number, header, why))
    if found:
        print("%d includes run upward (%s, lowest first)" % (len(found), " -> ".join(LAYERS)))
        return 1
    print("every include runs downward: %s" % " -> ".join(LAYERS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
