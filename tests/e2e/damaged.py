#!/usr/bin/env python3
# Damaged copies of a built program: bytes overwritten in its line information (.stab and
# .stabstr, or the .debug_* sections of DWARF: dwarf_damage.py), in the .gnu_debuglink of a split
# copy and in the debug file it links to, and in the section table. Run with divisor 0, each copy
# still ends with run-time error 200, both prompts and its one report.
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True     # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dwarf_damage  # noqa: E402
import started  # noqa: E402

INPUT = b"17\n0\n"
PROMPTS = b"Inserisci dividendo:  \r\nInserisci divisore:  \r\n"
REPORT = re.compile(rb"Runtime error 200 at \$([0-9A-F]{8})\r\n  \$([0-9A-F]{8})")
NAMED_LINE = b"  main,  line 12 of divisione.cpp\r\n"
# what a lookup that cannot read the damaged part may still tell of line 12, and the entry's
# return (no line information there) as it must stay
RIGHT_OR_NOTHING = re.compile(rb"(?:  main|(?:  main, )? line 12 of divisione\.cpp)?\r\n"
                              rb"  \$[0-9A-F]{8}\r\n")
# where only the names of functions are lost, the line and the file must still be there
LINE_KEPT = re.compile(rb"[^\r]* line 12 of divisione\.cpp\r\n")
CONTROLS = ("intact", "split-intact")
# Seconds a damaged copy may take; a hang fails the case. A copy takes a twentieth of a
# second alone, but Wine's start-up under a parallel build can take many seconds.
TIMEOUT = {"native": 5, "wine": 60}


class Failure(Exception):
    pass


# --- Where the sections and the section table lie ---

def cstring(data, offset):
    end = data.find(b"\0", offset)
    return data[offset:end if end >= 0 else len(data)]


def elf_sections(data):
    """{name: (position of its section header, file offset, size)} of every section."""
    (shoff,) = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    names = struct.unpack_from("<10I", data, shoff + shstrndx * shentsize)[4]
    sections = {}
    for i in range(shnum):
        header = shoff + i * shentsize
        fields = struct.unpack_from("<10I", data, header)
        sections[cstring(data, names + fields[0]).decode("latin-1")] = (header, fields[4], fields[5])
    return sections


def pe_sections(data):
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    count, _, symbols, nsymbols, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
    strings = symbols + 18 * nsymbols
    table = pe + 24 + optional_size
    sections = {}
    for i in range(count):
        header = table + 40 * i
        raw_name, _, _, size, offset = struct.unpack_from("<8sIIII", data, header)
        name = raw_name.rstrip(b"\0")
        if name.startswith(b"/"):
            name = cstring(data, strings + int(name[1:]))
        sections[name.decode("latin-1")] = (header, offset, size)
    return sections


def sections_of(data):
    return elf_sections(data) if data[:4] == b"\x7fELF" else pe_sections(data)


# --- The damage: each gives the damaged bytes of a copy ---

def overwrite(data, section, make):
    """Replaces the bytes of a section by make(size)."""
    _, offset, size = sections_of(data)[section]
    out = bytearray(data)
    out[offset:offset + size] = make(size)[:size]
    return bytes(out)


def filled(byte):
    return lambda size: bytes([byte]) * size


def noise(seed):
    return lambda size: random.Random(seed).randbytes(size)


def each_entry(data, change):
    """Applies change(entry bytes, index) to every 12-byte entry of .stab."""
    _, offset, size = sections_of(data)[".stab"]
    out = bytearray(data)
    for i in range(size // 12):
        at = offset + 12 * i
        out[at:at + 12] = change(bytes(out[at:at + 12]), i)
    return bytes(out)


def strings_far_away(entry, _):
    return struct.pack("<I", 0xFFFFFFF0) + entry[4:]


def values_scrambled(entry, i):
    return entry[:8] + struct.pack("<I", random.Random(i).getrandbits(32))


def section_field(data, section, index, value):
    """Sets 32-bit field index of an ELF section's header."""
    header = sections_of(data)[section][0]
    out = bytearray(data)
    struct.pack_into("<I", out, header + 4 * index, value)
    return bytes(out)


def every_name(data, value):
    (shoff,) = struct.unpack_from("<I", data, 32)
    shentsize, shnum = struct.unpack_from("<HH", data, 46)
    out = bytearray(data)
    for i in range(shnum):
        struct.pack_into("<I", out, shoff + i * shentsize, value)
    return bytes(out)


def header_field(data, fmt, position, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, position, value)
    return bytes(out)


def section_table_noise(data):
    (shoff,) = struct.unpack_from("<I", data, 32)
    shentsize, shnum = struct.unpack_from("<HH", data, 46)
    out = bytearray(data)
    out[shoff:shoff + shentsize * shnum] = random.Random(7).randbytes(shentsize * shnum)
    return bytes(out)


SH_FLAGS, SH_OFFSET, SH_SIZE = 2, 4, 5  # fields of an ELF section header
SHF_COMPRESSED = 0x800

STABS_DAMAGE = {
    "stab-all-ones": lambda d: overwrite(d, ".stab", filled(0xFF)),
    "stab-all-zeros": lambda d: overwrite(d, ".stab", filled(0)),
    "stab-noise": lambda d: overwrite(d, ".stab", noise(1)),
    "stab-strings-past-the-end": lambda d: each_entry(d, strings_far_away),
    "stab-values-scrambled": lambda d: each_entry(d, values_scrambled),
    "stabstr-all-ones": lambda d: overwrite(d, ".stabstr", filled(0xFF)),
    "stabstr-all-zeros": lambda d: overwrite(d, ".stabstr", filled(0)),
    "stabstr-noise": lambda d: overwrite(d, ".stabstr", noise(2)),
}

SECTION_TABLE_DAMAGE = {
    "section-table-noise": section_table_noise,
    "section-table-past-the-end": lambda d: header_field(d, "<I", 32, len(d) + 0x1000),
    "section-count-huge": lambda d: header_field(d, "<H", 48, 0xFFFF),
    "section-name-table-index-bad": lambda d: header_field(d, "<H", 50, 0xFFFF),
    "section-names-past-the-end": lambda d: every_name(d, 0xFFFFFFF0),
}

STABS_SECTION_DAMAGE = {
    "stab-size-huge": lambda d: section_field(d, ".stab", SH_SIZE, 0x7FFFFFF0),
    "stab-offset-past-the-end": lambda d: section_field(d, ".stab", SH_OFFSET, 0xFFFFFF00),
    "stabstr-size-huge": lambda d: section_field(d, ".stabstr", SH_SIZE, 0xFFFFFFFF),
    "stabstr-offset-past-the-end": lambda d: section_field(d, ".stabstr", SH_OFFSET, 0xFFFFFF00),
}

def dwarf_section_damage(section):
    """The ELF section header of a DWARF section: size, position, a compression it lacks."""
    name = section[1:].replace("_", "-")
    return {
        name + "-size-huge": lambda d: section_field(d, section, SH_SIZE, 0x7FFFFFF0),
        name + "-offset-past-the-end": lambda d: section_field(d, section, SH_OFFSET, 0xFFFFFF00),
        name + "-marked-compressed": lambda d: section_field(
            d, section, SH_FLAGS, struct.unpack_from("<I", d, sections_of(d)[section][0] + 8)[0]
            | SHF_COMPRESSED),
    }


def coff_string_table(data):
    """Where the COFF string table of a PE file lies, and its size field's value."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    symbols, nsymbols = struct.unpack_from("<II", data, pe + 12)
    strings = symbols + 18 * nsymbols
    return pe, strings, struct.unpack_from("<I", data, strings)[0]


def coff_strings_noise(data):
    _, strings, size = coff_string_table(data)
    out = bytearray(data)
    out[strings + 4:strings + size] = random.Random(8).randbytes(size - 4)
    return bytes(out)


def long_names(data, name):
    """Every section name of the form /number set to `name`."""
    out = bytearray(data)
    for header, _, _ in pe_sections(data).values():
        if out[header] == ord("/"):
            out[header:header + 8] = name.ljust(8, b"\0")
    return bytes(out)


def pe_size_huge(section):
    """SizeOfRawData of a PE section far past the end of the file. (Its position is not moved:
    the loader maps these sections too, and refuses a file whose section lies past its end.)"""
    return lambda d: header_field(d, "<I", pe_sections(d)[section][0] + 16, 0x7FFFFFF0)


# The PE section table and the COFF string table that holds its long names. The sections
# themselves stay where the loader finds them.
PE_SECTION_TABLE_DAMAGE = {
    "coff-strings-noise": coff_strings_noise,
    "coff-symbols-past-the-end":
        lambda d: header_field(d, "<I", coff_string_table(d)[0] + 12, len(d) + 0x1000),
    "coff-long-names-no-number": lambda d: long_names(d, b"/x"),
    "coff-long-names-past-the-end": lambda d: long_names(d, b"/9999999"),
}


def in_section(section, change):
    def make(data):
        _, offset, size = sections_of(data)[section]
        out = bytearray(data)
        change(out, offset, size)
        return bytes(out)
    return make


def line_information_damage(data):
    """The damage to the line information that this program has: stabs or DWARF."""
    have = sections_of(data)
    if ".stab" in have:
        return dict(STABS_DAMAGE)
    damage = {}
    for section in dwarf_damage.SECTIONS:
        if section in have:
            name = section[1:].replace("_", "-")
            damage[name + "-all-ones"] = lambda d, s=section: overwrite(d, s, filled(0xFF))
            damage[name + "-all-zeros"] = lambda d, s=section: overwrite(d, s, filled(0))
            damage[name + "-noise"] = lambda d, s=section, n=len(damage): overwrite(d, s, noise(n))
    for name, (section, change) in dwarf_damage.DAMAGE.items():
        if section in have:
            damage[name] = in_section(section, change)
    return damage


def section_table_damage(args, data, folder):
    """The damage to the section table, and (ELF DWARF) the sections compressed by objcopy."""
    have = sections_of(data)
    if data[:4] != b"\x7fELF":
        damage = dict(PE_SECTION_TABLE_DAMAGE)
        for section in (".stab", ".stabstr") + dwarf_damage.SECTIONS:
            if section in have:
                damage[section[1:].replace("_", "-") + "-size-huge"] = pe_size_huge(section)
        return damage
    damage = dict(SECTION_TABLE_DAMAGE)
    if ".stab" in have:
        damage.update(STABS_SECTION_DAMAGE)
        return damage
    for section in dwarf_damage.SECTIONS:
        if section in have:
            damage.update(dwarf_section_damage(section))
    # compressed debug sections, in the ELF way (SHF_COMPRESSED) and the GNU way (.zdebug_)
    made = os.path.join(folder, "objcopy")
    os.mkdir(made)
    for kind in ("zlib", "zlib-gnu"):
        path = os.path.join(made, kind)
        tool(args.objcopy, "--compress-debug-sections=" + kind, args.program, path)
        damage["compressed-" + kind] = lambda d, p=path: open(p, "rb").read()
    return damage


LINK_DAMAGE = {
    "debuglink-all-ones": lambda d: overwrite(d, ".gnu_debuglink", filled(0xFF)),
    "debuglink-all-zeros": lambda d: overwrite(d, ".gnu_debuglink", filled(0)),
    "debuglink-noise": lambda d: overwrite(d, ".gnu_debuglink", noise(3)),
    "debuglink-crc-changed": lambda d: with_crc(d, stored_crc(d) ^ 0x5A5A5A5A),
}


def crc_position(data):
    """Where the CRC of the debug link lies: after the name, its NUL and the padding to a
    multiple of 4. A PE section's raw size runs on to its file alignment, past the field."""
    _, offset, _ = sections_of(data)[".gnu_debuglink"]
    return offset + (len(cstring(data, offset)) + 1 + 3) // 4 * 4


def stored_crc(data):
    return struct.unpack_from("<I", data, crc_position(data))[0]


def with_crc(data, crc):
    """The program with the CRC field of its debug link set."""
    out = bytearray(data)
    struct.pack_into("<I", out, crc_position(data), crc)
    return bytes(out)


# --- Making the copies and running them ---

def tool(command, *args):
    done = subprocess.run([command, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise Failure("%s %s failed:\n%s" % (command, " ".join(args), done.stderr.decode(errors="replace")))


def copies(args, folder):
    """Yields (name, path) of every damaged copy, each in a folder of its own."""
    program = open(args.program, "rb").read()
    suffix = os.path.splitext(args.program)[1]
    line_damage = line_information_damage(program)
    damage = dict(line_damage)
    damage.update(section_table_damage(args, program, folder))

    def place(name, data, extra=()):
        where = os.path.join(folder, name)
        os.mkdir(where)
        path = os.path.join(where, "divisione" + suffix)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        for file_name, file_data in extra:
            with open(os.path.join(where, file_name), "wb") as f:
                f.write(file_data)
        return path

    # Undamaged, as a control: these must name the line, so the damage is what the others lack.
    yield "intact", place("intact", program)
    for name, make in damage.items():
        yield name, place(name, make(program))

    # The split copy: no stabs of its own, a link to divisione.dbg beside it.
    split = os.path.join(folder, "split")
    os.mkdir(split)
    stripped = os.path.join(split, "divisione" + suffix)
    debug = os.path.join(split, "divisione.dbg")
    shutil.copy(args.program, stripped)
    tool(args.objcopy, "--only-keep-debug", stripped, debug)
    tool(args.objcopy, "--strip-debug", "--add-gnu-debuglink=" + debug, stripped)
    linked = open(stripped, "rb").read()
    debug_data = open(debug, "rb").read()
    yield "split-intact", place("split-intact", linked, [("divisione.dbg", debug_data)])
    for name, make in LINK_DAMAGE.items():
        yield name, place(name, make(linked), [("divisione.dbg", debug_data)])
    # A damaged debug file that the link accepts: its CRC is the one stored.
    for name, make in line_damage.items():
        damaged = make(debug_data)
        yield "debug-file-" + name, place("debug-file-" + name, with_crc(linked, zlib.crc32(damaged)),
                                          [("divisione.dbg", damaged)])


def never_wrong(name):
    """Whether the damage leaves the lookup unable to read a part it must then leave out:
    a format it does not read (64-bit DWARF, compressed sections) or ranges that claim too much."""
    name = name.replace("debug-file-", "")
    return name in dwarf_damage.NEVER_WRONG or "compressed" in name


def run_once(command, env, cwd, timeout):
    """Gives the exit status (None: killed at the time limit), standard output and error."""
    # Output goes to a file, not a pipe: a wineserver that the run starts keeps its copy of
    # the descriptors for seconds after the program has ended.
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as stdout, \
            tempfile.TemporaryFile() as stderr:
        stdin.write(INPUT)
        stdin.seek(0)
        proc = started.popen(command, stdin=stdin, stdout=stdout, stderr=stderr, cwd=cwd,
                             env=env)
        status = started.wait(proc, timeout)
        stdout.seek(0)
        stderr.seek(0)
        return status, stdout.read(), stderr.read()


def run(args, name, program):
    """Runs a copy from its own folder with divisor 0; gives a complaint, or None."""
    command = [program]
    env = dict(os.environ, WINEDEBUG="-all")
    timeout = TIMEOUT["wine" if args.emulator else "native"]
    if args.emulator:
        command = [args.emulator, program]
        # the prefix the other end-to-end cases use, not a new one beside the copy
        env["WINEPREFIX"] = os.path.join(os.path.dirname(os.path.abspath(args.program)), "wineprefix")
    status, output, errors = started.once_more_if_wine_failed(
        lambda: run_once(command, env, os.path.dirname(program), timeout),
        errors_of=lambda result: result[2])
    if status is None:
        return "did not end within %d seconds" % timeout
    if started.wine_never_started(errors) is not None:
        return started.wine_never_started(errors)
    problems = []
    if status != 200:
        problems.append("exit code %d, not 200" % status)
    # A report longer than the 256-byte buffer of its stream (damaged strings make long lines)
    # is written out in part before the prompts, which wait in the dialogue's own stream.
    if PROMPTS not in output:
        problems.append("the two prompts are not there")
    report = REPORT.search(output)
    if report is None:
        problems.append("no report of run-time error 200")
    elif output.count(b"Runtime error ") != 1:
        problems.append("a run-time error raised while the report was written")
    elif report.group(1) != report.group(2):
        problems.append("the report's first backtrace line is not that of its address")
    elif args.lines and name in CONTROLS and not output[report.end():].startswith(NAMED_LINE):
        problems.append("the undamaged copy does not name the line")
    elif never_wrong(name) and not RIGHT_OR_NOTHING.match(output, report.end()):
        problems.append("a backtrace line names what the damaged information cannot tell")
    elif args.lines and name.replace("debug-file-", "") in dwarf_damage.NAMES_ONLY and \
            not LINE_KEPT.match(output, report.end()):
        problems.append("the line and the file are lost with the function's name")
    if problems:
        return "; ".join(problems) + "; output:\n    %r\n  standard error:\n    %r" % (output, errors)
    return None


def main():
    parser = argparse.ArgumentParser(description="Runs damaged copies of a program with divisor 0.")
    parser.add_argument("--program", required=True,
                        help="the program as built, with its line information")
    parser.add_argument("--objcopy", required=True, help="the objcopy of the program's tool chain")
    parser.add_argument("--emulator", help="runs the program: [emulator, program]")
    parser.add_argument("--lines", action="store_true",
                        help="the undamaged copies must name main, line 12 and the file")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    failed = 0
    with tempfile.TemporaryDirectory(prefix="divisione-damaged-") as folder:
        try:
            for name, path in copies(args, folder):
                complaint = run(args, name, path)
                print("%-40s %s" % (name, "ok" if complaint is None else "FAILED: " + complaint))
                failed += complaint is not None
        except (Failure, KeyError, struct.error, IndexError, dwarf_damage.Unreadable) as e:
            print("damaged: cannot make the copies: %r" % e)
            return 1
    print("damaged: %s" % ("passed" if failed == 0 else "%d copies failed" % failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
