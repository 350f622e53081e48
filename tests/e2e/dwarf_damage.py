# Damage aimed at the fields of a program's DWARF (the DWARF standard, versions 2 to 5, 32-bit):
# the first line program's header and its opcodes, its directory and file tables, the first
# unit of .debug_info, the first set of .debug_aranges. damaged.py makes and runs the copies.
#
# DAMAGE maps a name to (section, change): change(out, start, size) alters the bytearray out,
# a whole program or debug file, where the section lies at start, size bytes long.
import random
import struct

DW_FORM_data1, DW_FORM_data2, DW_FORM_data4, DW_FORM_data8 = 0x0B, 0x05, 0x06, 0x07
DW_FORM_string, DW_FORM_strp, DW_FORM_udata = 0x08, 0x0E, 0x0F
DW_FORM_data16, DW_FORM_line_strp = 0x1E, 0x1F
FIXED_SIZE = {DW_FORM_data1: 1, DW_FORM_data2: 2, DW_FORM_data4: 4, DW_FORM_data8: 8,
              DW_FORM_data16: 16, DW_FORM_strp: 4, DW_FORM_line_strp: 4}
DW_LNCT_directory_index = 2
DW_LNS_advance_pc = 0x02


class Unreadable(Exception):
    pass


def uleb(data, at):
    """The unsigned LEB128 at `at` and the position after it."""
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def line_header(data, start):
    """Positions in the file of the fields of the line program header at `start`: a dict of
    field names, and for version 5 the lists of positions of its string offsets and of its
    files' directory indexes (each a one-byte ULEB128 in the programs built here)."""
    (version,) = struct.unpack_from("<H", data, start + 4)
    at = start + (8 if version >= 5 else 6)    # version 5 adds address and selector sizes
    fields = {"unit_length": start, "version": start + 4, "header_length": at}
    (header_length,) = struct.unpack_from("<I", data, at)
    fields["program"] = at + 4 + header_length
    at += 4
    names = ["minimum_instruction_length"]
    if version >= 4:
        names.append("maximum_operations_per_instruction")
    names += ["default_is_stmt", "line_base", "line_range", "opcode_base"]
    for name in names:
        fields[name] = at
        at += 1
    at += data[fields["opcode_base"]] - 1       # the standard opcodes' lengths
    strings, directory_indexes = [], []
    if version >= 5:
        for table in ("directory", "file"):
            fields[table + "_format_count"] = at
            count = data[at]
            at += 1
            formats = []
            for _ in range(count):
                kind, at = uleb(data, at)
                form, at = uleb(data, at)
                formats.append((kind, form))
            fields[table + "_count"] = at
            entries, at = uleb(data, at)
            for _ in range(entries):
                for kind, form in formats:
                    if form in (DW_FORM_strp, DW_FORM_line_strp):
                        strings.append(at)
                    if kind == DW_LNCT_directory_index and form == DW_FORM_udata:
                        directory_indexes.append(at)
                    if form in FIXED_SIZE:
                        at += FIXED_SIZE[form]
                    elif form == DW_FORM_udata:
                        _, at = uleb(data, at)
                    elif form == DW_FORM_string:
                        at = data.index(b"\0", at) + 1
                    else:
                        raise Unreadable("form 0x%x in the line table header" % form)
    return fields, strings, directory_indexes


def info_header(data, start):
    """Positions of the fields of the unit header at `start` in .debug_info."""
    (version,) = struct.unpack_from("<H", data, start + 4)
    if version >= 5:
        return {"unit_length": start, "version": start + 4, "address_size": start + 7,
                "abbrev_offset": start + 8, "entries": start + 12}
    return {"unit_length": start, "version": start + 4, "abbrev_offset": start + 6,
            "address_size": start + 10, "entries": start + 11}


def unit_end(data, start, size):
    (length,) = struct.unpack_from("<I", data, start)
    return min(start + 4 + length, start + size)


def put(fmt, value):
    return lambda out, at: struct.pack_into(fmt, out, at, value)


def line_field(name, fmt, value):
    """Sets one field of the line program header."""
    def change(out, start, size):
        put(fmt, value)(out, line_header(out, start)[0][name])
    return change


def info_field(name, fmt, value):
    def change(out, start, size):
        put(fmt, value)(out, info_header(out, start)[name])
    return change


def line_strings(value):
    """Every string offset of the directory and file tables set to `value`."""
    def change(out, start, size):
        for at in line_header(out, start)[1]:
            struct.pack_into("<I", out, at, value)
    return change


def directory_indexes(value):
    def change(out, start, size):
        for at in line_header(out, start)[2]:
            out[at] = value
    return change


def line_program(make):
    """The first line program's opcodes replaced by make(count), its header left whole."""
    def change(out, start, size):
        begin, end = line_header(out, start)[0]["program"], unit_end(out, start, size)
        out[begin:end] = make(end - begin)[:end - begin]
    return change


def unit_entries(make):
    """The first unit's entries replaced by make(count), its header left whole."""
    def change(out, start, size):
        begin, end = info_header(out, start)["entries"], unit_end(out, start, size)
        out[begin:end] = make(end - begin)[:end - begin]
    return change


def noise(seed):
    return lambda count: random.Random(seed).randbytes(count)


def unending_leb128(count):
    """An advance of the address whose operand's continuation bits never stop."""
    return bytes([DW_LNS_advance_pc]) + b"\x80" * (count - 1)


def extended_opcode_too_long(count):
    """An extended opcode whose length runs far past the section."""
    return (b"\x00\xf0\xff\xff\xff\x07" + b"\x02" * count)[:count]


def aranges_field(offset, fmt, value):
    def change(out, start, size):
        struct.pack_into(fmt, out, start + offset, value)
    return change


def aranges_everything(out, start, size):
    """The first set's first range claims the whole address space for its unit."""
    struct.pack_into("<II", out, start + 16, 0, 0xFFFFFFFF)


# One field of a header set to a value: (name of the damage, field, struct format, value).
LINE_FIELDS = [
    ("line-length-64-bit", "unit_length", "<I", 0xFFFFFFFF),
    ("line-length-past-the-end", "unit_length", "<I", 0x7FFFFFF0),
    ("line-version-1", "version", "<H", 1),
    ("line-version-6", "version", "<H", 6),
    ("line-header-length-past-the-end", "header_length", "<I", 0x7FFFFFF0),
    ("line-header-length-zero", "header_length", "<I", 0),
    ("line-minimum-instruction-length-zero", "minimum_instruction_length", "B", 0),
    ("line-range-zero", "line_range", "B", 0),
    ("line-opcode-base-zero", "opcode_base", "B", 0),
    ("line-opcode-base-255", "opcode_base", "B", 255),
    ("line-directory-formats-255", "directory_format_count", "B", 255),
    ("line-directories-past-the-header", "directory_count", "B", 0x7F),
    ("line-file-formats-255", "file_format_count", "B", 255),
    ("line-files-past-the-header", "file_count", "B", 0x7F),
]
INFO_FIELDS = [
    ("info-length-64-bit", "unit_length", "<I", 0xFFFFFFFF),
    ("info-length-past-the-end", "unit_length", "<I", 0x7FFFFFF0),
    ("info-version-6", "version", "<H", 6),
    ("info-address-size-8", "address_size", "B", 8),
    ("info-abbrev-offset-past-the-end", "abbrev_offset", "<I", 0xFFFFFF00),
]

DAMAGE = {name: (".debug_line", line_field(field, fmt, value))
          for name, field, fmt, value in LINE_FIELDS}
DAMAGE.update({name: (".debug_info", info_field(field, fmt, value))
               for name, field, fmt, value in INFO_FIELDS})
DAMAGE.update({
    "line-file-directory-index-bad": (".debug_line", directory_indexes(0x7F)),
    "line-strings-past-the-end": (".debug_line", line_strings(0xFFFFFFF0)),
    "line-program-noise": (".debug_line", line_program(noise(4))),
    "line-program-unending-leb128": (".debug_line", line_program(unending_leb128)),
    "line-program-extended-opcode-too-long":
        (".debug_line", line_program(extended_opcode_too_long)),
    "info-entries-noise": (".debug_info", unit_entries(noise(5))),
    "info-entries-all-ones": (".debug_info", unit_entries(lambda n: b"\xff" * n)),
    "aranges-length-past-the-end": (".debug_aranges", aranges_field(0, "<I", 0x7FFFFFF0)),
    "aranges-unit-past-the-end": (".debug_aranges", aranges_field(6, "<I", 0xFFFFFF00)),
    "aranges-everything": (".debug_aranges", aranges_everything),
})

# Damage after which a line names nothing or the right line, never a wrong one: the lookup
# must tell that it cannot read the format (64-bit DWARF) or that no row holds the address.
NEVER_WRONG = ("line-length-64-bit", "info-length-64-bit", "aranges-everything")

# Damage that can only cost the function its name: the line and the file stay readable. Without
# readable abbreviations the unit's entry is lost, and its line program is found by a search.
NAMES_ONLY = ("debug-str-all-ones", "debug-str-all-zeros", "debug-str-noise",
              "debug-abbrev-all-ones", "debug-abbrev-all-zeros")

# The sections filled whole with ones, zeros and noise, where the program has them.
SECTIONS = (".debug_line", ".debug_line_str", ".debug_info", ".debug_abbrev", ".debug_str",
            ".debug_aranges")
