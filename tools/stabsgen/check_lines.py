#!/usr/bin/env python3
"""Checks the stabs that stabsgen wrote for an object against the compiler's own DWARF.

The object OBJ and OBJ.dwarf.o (the same assembly with its DWARF kept) are each linked alone,
their undefined symbols given by a stub, and so are all the objects together. Then, at every address of the code that a run of
entries spans (an N_SO entry to its closing one: one run for .text, one for each other section
with functions, such as a COMDAT copy of an inline function or cold code):
  - binutils addr2line reads the same function and line from the stabs as from the DWARF;
  - the program's own lookup, run on the entries that objdump -G lists, gives the function of
    the address and the line of the byte before it (an address where a line's code starts is
    reported with the line before; a function's first address with no line).
Beyond the runs (the stub, the bytes that close a run) the lookup gives the plain line. A line
above 65,535 is expected as line 0, which stabsgen writes for it. Alignment padding inside code,
code of line 0 at a function's beginning, and the address after either, are left out (see
padding_of and unlined_starts_of).
"""
import argparse
import bisect
import os
import re
import subprocess
import sys
import tempfile

N_FUN, N_SLINE, N_SO, N_SOL = 0x24, 0x44, 0x64, 0x84
TYPES = {"FUN": N_FUN, "SLINE": N_SLINE, "SO": N_SO, "SOL": N_SOL}
BLOCK = 40  # entries per read of the lookup's scan


def output(*command, stdin=None):
    run = subprocess.run(command, input=stdin, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(command), run.stderr))
    return run.stdout


def link_alone(args, objects, workdir):
    """Links OBJECTS with a stub that defines what they leave undefined; gives the image."""
    name = os.path.basename(objects[0])
    if len(objects) > 1:  # the stabs objects' or the DWARF objects'
        name = "together" + (".dwarf" if objects[0].endswith(".dwarf.o") else "")
    stub = os.path.join(workdir, name + ".stub.s")
    undefined, defined = set(), set()
    for obj in objects:
        undefined |= {line.split()[-1] for line in output(args.nm, "-u", obj).splitlines() if line}
        defined |= {line.split()[-1]
                    for line in output(args.nm, "--defined-only", obj).splitlines() if line}
    with open(stub, "w") as f:
        f.write("\t.text\n" + "".join("\t.globl %s\n%s:\n" % (s, s)
                                     for s in sorted(undefined - defined)))
    image = os.path.join(workdir, name + ".image")
    quiet = [] if args.coff else ["-Wl,--no-warn-execstack"]  # the stub says nothing of stacks
    output(args.cxx, *args.flag, "-nostdlib", "-Wl,-e,0", *quiet, "-o", image, *objects,
           "-x", "assembler", stub)
    return image


def stabs_of(args, image):
    """The image's stab entries as (type, desc, value, string), the header entry first."""
    entries = []
    for line in output(args.objdump, "-G", image).splitlines():
        # Symnum n_type n_othr n_desc n_value n_strx String
        parts = line.split(None, 6)
        if len(parts) >= 6 and re.fullmatch(r"-1|\d+", parts[0]):
            kind = 0 if parts[0] == "-1" else TYPES.get(parts[1], 1)
            entries.append((kind, int(parts[3]), int(parts[4], 16), "".join(parts[6:])))
    return entries


def lookup(entries, address, exact=False):
    """The program's lookup: gives (function, line, file) of ADDRESS from the entries, a return
    address unless EXACT (a faulting instruction's own address)."""
    none = (0, 0, 0, "")
    fun = line = file = directory = p = none
    found = closes = opens = False
    for start in range(0, len(entries), BLOCK):
        for x in entries[start:start + BLOCK]:
            kind, _, value, _ = x
            if kind == N_SLINE:  # relative to its function, on ELF and on PE
                value = (value + p[2]) & 0xFFFFFFFF
                x = (kind, x[1], value, x[3])
                if value < fun[2]:  # code below the chosen function's, scanned later
                    continue
                if value <= address and value > line[2]:
                    if value == address:
                        found = True
                    if value != address or exact:
                        line = x
            elif kind == N_FUN:
                p = x
                if value <= address and value > fun[2]:
                    fun, line = x, none
            elif kind in (N_SO, N_SOL):
                if kind == N_SOL and value == address and fun[2] != address and not exact:
                    continue  # a return address belongs to the line before, in its file
                if kind == N_SO and value == address:
                    closes, opens = closes or not x[3], opens or bool(x[3])
                if value <= address and value >= file[2]:
                    directory = file if (value, kind) == (file[2], file[0]) else none
                    file, line = x, none
                    if kind == N_SO:
                        fun, p = none, none
        if found:
            break
    if closes and not opens and not exact:  # after a call that does not return: the call's
        return lookup(entries, address - 1, True)
    return fun[3].split(":")[0], line[1], directory[3] + file[3]


def runs_of(entries):
    """The address ranges of the runs of entries: each from an N_SO entry with a name to the
    N_SO entry without one that closes it; [] when they do not pair up."""
    runs, start = [], None
    for kind, _, value, name in entries:
        if kind != N_SO:
            continue
        if name and start is None:
            start = value
        elif not name and start is not None:
            runs.append(range(start, value))
            start = None
        elif name:
            return []
    return runs if start is None else []


def held(line):
    """The line as a stab line entry gives it: 0 above its 16 bits."""
    return 0 if line > 65535 else line


def same_function(stabs, dwarf):
    """Gives true when the stabs' name is DWARF's, or its mangled form (PE's addr2line reads the
    DWARF name alone), or when DWARF knows no name; where the DWARF names no function (the bytes
    that close a run) addr2line gives the symbol, of a cold part too (f.cold), or an alias."""
    if stabs == dwarf:
        return True
    dwarf = re.sub(r"\.(cold|part|isra|constprop|lto_priv|localalias)\b.*$", "", dwarf)
    # there the symbol may be an alias: the complete object's constructor for the base's
    dwarf, stabs = (re.sub(r"([CD])[0-5]E", r"\1E", n) for n in (dwarf, stabs))
    return stabs == dwarf or dwarf == "??" or (stabs.startswith("_Z") and
                                               "%d%s" % (len(dwarf), dwarf) in stabs)


# What GCC fills alignment with inside code: nop forms, never executed.
PADDING = re.compile(r"(nop[wl]?|xchg +%ax,%ax|lea +0x0\((%[a-z]+)(,%eiz,1)?\),\2|mov +(%[a-z]+),\4"
                     r"|(cs |data16 )+nopw.*)$")


def padding_of(args, image):
    """The addresses of the alignment padding in the image's code. GNU as gives the DWARF row of
    a .loc that the next one displaces to the padding between them, stabsgen the line before;
    no call ends in padding, and no fault lies in it, so no report meets the difference."""
    instructions = []
    for line in output(args.objdump, "-d", "--no-show-raw-insn", image).splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(.*\S)", line)
        if m:
            instructions.append((int(m.group(1), 16), m.group(2)))
    padding = set()
    for (a, text), (b, _) in zip(instructions, instructions[1:]):
        if PADDING.match(text):
            padding.update(range(a, b))
    return padding


def unlined_starts_of(args, image, starts, addresses):
    """The addresses of code at a function's beginning that has no DWARF row of the function's
    own: clang gives it line 0 (code before the prologue's end, a whole static initialiser),
    which objdump and addr2line leave out, so that they lend it the row before, another
    function's, or none; the lookup gives it no line, as stabsgen writes no entry for line 0."""
    rows = []
    for line in output(args.objdump, "--dwarf=decodedline", image).splitlines():
        m = re.match(r"^\S+\s+(\d+|-)\s+(0x[0-9a-f]+)", line)
        if m:
            rows.append((int(m.group(2), 16), m.group(1) != "-"))
    rows.sort(key=lambda row: (row[0], row[1]))  # where a sequence ends and one begins, the row
    row_starts, firsts = [r[0] for r in rows], sorted(starts)
    unlined = set()
    for a in addresses:
        i, j = bisect.bisect_right(row_starts, a) - 1, bisect.bisect_right(firsts, a) - 1
        if j >= 0 and (i < 0 or not rows[i][1] or rows[i][0] < firsts[j]):
            unlined.add(a)
    return unlined


def code_of(args, image):
    """Gives the address and the size of the image's .text section."""
    for line in output(args.objdump, "-h", image).splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[1] == ".text":
            return int(parts[3], 16), int(parts[2], 16)
    raise SystemExit("%s has no .text section" % image)


def addr2line(args, image, addresses):
    """Gives (function, line) per address as addr2line -f -i reads them: the line of the code
    there, and the outermost function, whose code it is when calls are inlined (stabs know no
    inlining); line 0 when unknown."""
    text = output(args.addr2line, "-f", "-i", "-a", "-e", image,
                  stdin="".join("%x\n" % a for a in addresses)).splitlines()
    answers, chain = [], None
    for line in text + ["0x"]:
        if line.startswith("0x"):  # -a: each address's answers follow it
            if chain is not None:
                m = re.search(r":(\d+)", chain[1])
                answers.append((chain[-2], int(m.group(1)) if m else 0))
            chain = []
        else:
            chain.append(line)
    return answers


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("object", nargs="+", help="an object stabsgen wrote, beside its .dwarf.o")
    parser.add_argument("--cxx", required=True, help="the compiler driver that links")
    parser.add_argument("--flag", action="append", default=[], help="a flag for the link")
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--addr2line", required=True)
    parser.add_argument("--coff", action="store_true", help="the objects are PE/COFF")
    args = parser.parse_args()

    # each object alone, then all together: the linker discards all copies of a COMDAT function
    # but one, and puts the sections of several objects in an order of its own
    groups = [[obj] for obj in args.object] + ([args.object] if len(args.object) > 1 else [])
    failed = [group for group in groups if check_objects(args, group)]
    return 1 if failed else 0


def check_objects(args, objects):
    """Gives true when the objects' stabs and their DWARF disagree somewhere."""
    with tempfile.TemporaryDirectory() as workdir:
        stabs_image = link_alone(args, objects, workdir)
        dwarf_image = link_alone(args, [obj + ".dwarf.o" for obj in objects], workdir)
        entries = stabs_of(args, stabs_image)
        spans = runs_of(entries)
        if not spans:
            print("no run of entries: an N_SO entry, then a closing one", file=sys.stderr)
            return True
        span = set(a for run in spans for a in run)
        starts = {e[2] for e in entries if e[0] == N_FUN and e[3].split(":")[0]}
        closings = {e[2] for e in entries if e[0] == N_SO and not e[3]}
        opening = {e[2] for e in entries if e[0] == N_SO and e[3]}
        text_start, text_size = code_of(args, stabs_image)
        addresses = list(range(text_start - 1, text_start + text_size))  # and the byte before
        dwarf = dict(zip(addresses, addr2line(args, dwarf_image, addresses)))
        stabs = dict(zip(addresses, addr2line(args, stabs_image, addresses)))
        faults, outside = [], set()
        addresses = addresses[1:]
        padding = padding_of(args, stabs_image)
        padding |= unlined_starts_of(args, dwarf_image, starts, addresses)
        for a in addresses:
            if a in padding or a - 1 in padding:
                continue
            function, line, file = lookup(entries, a)
            line = line if file else 0  # the report gives a line only with its file
            expected = (dwarf[a][0], 0 if a in starts else held(dwarf[a - 1][1]))
            if a in closings and a - 1 in span and a not in opening:  # after a call that ends it
                expected = (dwarf[a - 1][0], held(dwarf[a - 1][1]))
                right = line == expected[1] and same_function(function, expected[0])
            elif a in span:
                if stabs[a][1] != held(dwarf[a][1]) or not same_function(stabs[a][0],
                                                                          dwarf[a][0]):
                    faults.append("%x: addr2line reads %s from the stabs, %s from the DWARF"
                                  % (a, stabs[a], dwarf[a]))
                right = line == expected[1] and same_function(function, expected[0])
            else:
                if dwarf[a][0] != "??":
                    outside.add(dwarf[a][0])
                right = (function, line) == ("", 0)
            if not right:
                faults.append("%x: the lookup gives %s, expected %s" % (a, (function, line),
                                                                        expected))
        for fault in faults[:20]:
            print(fault, file=sys.stderr)
        lines = sum(1 for e in entries if e[0] == N_SLINE)
        outside -= {e[3].split(":")[0] for e in entries if e[0] == N_FUN}  # padding after them
        print("%s: %d addresses, %d in the span; %d functions there, %d beyond; %d line"
              " entries; %d faults" % (" + ".join(os.path.basename(o) for o in objects),
                                       len(addresses), len(span),
                                       len(starts), len(outside), lines, len(faults)))
        return bool(faults)


if __name__ == "__main__":
    sys.exit(main())
