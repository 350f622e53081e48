#!/usr/bin/env python3
"""Checks what kind of file the program is, with binutils as the reader.

Linux: a static, non-PIE ELF32 i386 executable with no interpreter and no dynamic section,
entered at the platform's linux_i386_start, which goes on to mainCRTStartup. Windows: a PE32
console executable that imports KERNEL32.dll and nothing that allocates memory, entered at
mainCRTStartup. Both: with stabs, .stab and .stabstr sections whose source names
(divisione.cpp, or each --source) come without a directory; with DWARF, no .stab section, and
one unit of DWARF for each of those sources, named without a directory (the run-time carries
no line information).
"""
import argparse
import re
import subprocess
import sys

# kernel32 services that would give the program a heap, or memory of its own
ALLOCATING = re.compile(r"^(Heap|Virtual(Alloc|Free)|Local(Alloc|ReAlloc)|Global(Alloc|ReAlloc))")


def tool(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def stab_sources(objdump, program):
    """The names of the N_SO and N_SOL entries of the program's stabs."""
    names = []
    for line in tool(objdump, "-G", program).splitlines():
        fields = line.split()
        if len(fields) >= 7 and fields[1] in ("SO", "SOL"):
            names.append(fields[6])
    return names


def dwarf_units(objdump, program):
    """The DW_AT_name of each compilation unit in .debug_info, and the number of line programs
    in .debug_line."""
    units, top = [], False
    for line in tool(objdump, "--dwarf=info", program).splitlines():
        if re.match(r"\s*<\d+><[0-9a-f]+>:", line):
            top = line.lstrip().startswith("<0>")
            if top:
                units.append(None)
            continue
        name = re.match(r"\s*<[0-9a-f]+>\s+DW_AT_name\s*:(?: \(.*?\):)? (.*)$", line)
        if top and name and units[-1] is None:
            units[-1] = name.group(1).strip()
    programs = re.findall(r"^\s+Offset:\s", tool(objdump, "--dwarf=rawline", program), re.M)
    return units, len(programs)


def check_stabs(args, sections, problems):
    for name in (".stab", ".stabstr"):
        if not re.search(r"\s%s\s" % re.escape(name), sections):
            problems.append("no %s section" % name)
    sources = stab_sources(args.objdump, args.program)
    for source in args.source or ["divisione.cpp"]:
        named = [s for s in sources if s.endswith(source)]
        if not named:
            problems.append("the stabs name no %s (they name %s)" % (source, sources))
        elif any(s != source for s in named):
            problems.append("the stabs name the source with a directory: %s" % named)


def check_dwarf(args, sections, problems):
    for name in (".stab", ".stabstr"):
        if re.search(r"\s%s\s" % re.escape(name), sections):
            problems.append("a %s section in the program" % name)
    for name in (".debug_info", ".debug_abbrev", ".debug_line"):
        if not re.search(r"\s%s\s" % re.escape(name), sections):
            problems.append("no %s section" % name)
    sources = sorted(args.source or ["divisione.cpp"])
    units, programs = dwarf_units(args.objdump, args.program)
    if sorted(units) != sources:
        problems.append("the DWARF units are not those of %s alone, each named without a "
                        "directory: %s" % (", ".join(sources), units))
    if programs != len(sources):
        problems.append("%d line programs in .debug_line, not one for each of %s"
                        % (programs, ", ".join(sources)))


def check_linux(args, problems):
    header = tool("readelf", "-h", "-l", "-S", "-W", args.program)
    if "ELF32" not in header or "Intel 80386" not in header:
        problems.append("not an ELF32 i386 file")
    if not re.search(r"Type:\s+EXEC", header):
        problems.append("not a fixed-address executable (PIE or shared object)")
    for kind in ("INTERP", "DYNAMIC"):
        if re.search(r"^\s+%s\s" % kind, header, re.M):
            problems.append("has a %s program header" % kind)
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
    symbols = tool("nm", args.program)
    start = re.search(r"^([0-9a-f]+) T linux_i386_start$", symbols, re.M)
    if start is None or int(start.group(1), 16) != entry:
        problems.append("the entry point is not linux_i386_start")
    else:
        code = tool("objdump", "-d", "--disassemble=linux_i386_start", args.program)
        if not re.search(r"\bjmp\s+[0-9a-f]+ <mainCRTStartup>", code):
            problems.append("linux_i386_start does not go on to mainCRTStartup")
    undefined = tool("nm", "-u", args.program).split()
    if undefined:
        problems.append("undefined symbols: %s" % " ".join(undefined[:10]))


def check_windows(args, problems):
    headers = tool(args.objdump, "-p", "-f", args.program)
    if "file format pei-i386" not in headers:
        problems.append("not a PE32 i386 file")
    if not re.search(r"^Subsystem\s+00000003", headers, re.M):
        problems.append("not a console program")
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    if [d.upper() for d in dlls] != ["KERNEL32.DLL"]:
        problems.append("imports from %s, not from KERNEL32.dll alone" % dlls)
    imports = re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", headers, re.M)
    allocating = [name for name in imports if ALLOCATING.match(name)]
    if allocating:
        problems.append("imports allocating services: %s" % allocating)
    entry = int(re.search(r"start address 0x([0-9a-f]+)", headers).group(1), 16)
    symbols = tool(args.nm, args.program)
    start = re.search(r"^([0-9a-f]+) T _mainCRTStartup$", symbols, re.M)
    if start is None or int(start.group(1), 16) != entry:
        problems.append("the entry point is not mainCRTStartup")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--platform", choices=("linux", "windows"), required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--source", action="append",
                        help="a source the line information must name (divisione.cpp)")
    parser.add_argument("--lineinfo", choices=("STABS", "DWARF"), default="STABS",
                        help="the line information the program's body was built with")
    args = parser.parse_args()

    problems = []
    (check_linux if args.platform == "linux" else check_windows)(args, problems)
    sections = tool(args.objdump, "-h", args.program)
    (check_dwarf if args.lineinfo == "DWARF" else check_stabs)(args, sections, problems)

    for problem in problems:
        print("program_shape: %s: %s" % (args.program, problem))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
