#!/usr/bin/env python3
"""Checks that every include of the run-time and the program runs downward, or within its layer.

Layers, lowest first: platform, textio, core, diagnostics, program. A file of one layer includes
headers of its own layer and of those below; a header named without a folder is its own
folder's. Where a lower layer must reach a higher one, it goes through a hook or a table that
the higher one fills in, never through an include.

Within diagnostics the rooms are layers of their own, lowest first: the executable readers (the
files at its top, but the lookup's), names (the demangler), dwarf (the DWARF lookup), and the
lookup that joins them (lineinfo).
"""
import argparse
import os
import re
import sys

LAYERS = ["platform", "textio", "core", "diagnostics", "program"]
# diagnostics, room by room, lowest first; a file at its top belongs to the readers unless named
ROOMS = ["readers", "names", "dwarf", "lineinfo"]
LOOKUP = ("diagnostics/lineinfo.",)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
EXTENSIONS = (".c", ".cpp", ".h", ".S")


def layer_of(path):
    top = path.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def room_of(path):
    """The room of a file of diagnostics: readers, names, dwarf or lineinfo."""
    parts = path.split("/")
    if len(parts) > 2 and parts[1] in ROOMS:
        return ROOMS.index(parts[1])
    return ROOMS.index("lineinfo") if path.startswith(LOOKUP) else ROOMS.index("readers")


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
                        elif layer == "diagnostics" and target == LAYERS.index(layer) and \
                                room_of(header) > room_of(path):
                            found.append((path, number, header, "diagnostics/%s is above "
                                          "diagnostics/%s" % (ROOMS[room_of(header)],
                                                              ROOMS[room_of(path)])))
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
