# Reads a program file (ELF32 i386 or PE32) the way its loader maps it: code bytes at a virtual
# address and the addresses of its symbols; and decodes the few i386 instructions of a division.
import struct


class FormatError(Exception):
    pass


class DecodeError(Exception):
    pass


def field(data, fmt, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise FormatError("a record at offset %d runs past the end of the file" % offset)
    return struct.unpack_from(fmt, data, offset)


def cstring(data, offset):
    end = data.find(b"\0", offset)
    return data[offset:end if end >= 0 else len(data)].decode("latin-1")


class Image:
    """Regions (virtual address, file offset, size) and symbols (name: virtual address)."""

    def __init__(self, data, regions, symbols):
        self.data, self.regions, self._symbols = data, regions, symbols

    def bytes_at(self, address, count):
        """The file's bytes loaded at `address`, at most `count`; None when no region holds it."""
        for start, offset, size in self.regions:
            if start <= address < start + size:
                skip = address - start
                return self.data[offset + skip:offset + min(size, skip + count)]
        return None

    def symbols(self):
        return self._symbols


def load(data):
    if data[:4] == b"\x7fELF":
        return load_elf(data)
    if data[:2] == b"MZ":
        return load_pe(data)
    raise FormatError("neither an ELF nor a PE file")


def load_elf(data):
    ident = data[:16]
    if ident[4] != 1 or ident[5] != 1:
        raise FormatError("not a little-endian ELF32 file")
    (e_type, e_machine, _, _, e_phoff, e_shoff, _, _, e_phentsize, e_phnum, e_shentsize,
     e_shnum, e_shstrndx) = field(data, "<HHIIIIIHHHHHH", 16)
    if e_machine != 3:
        raise FormatError("not an i386 ELF file")
    regions = []
    for i in range(e_phnum):
        p_type, p_offset, p_vaddr, _, p_filesz, _, _, _ = field(data, "<8I", e_phoff + i * e_phentsize)
        if p_type == 1:                 # PT_LOAD
            regions.append((p_vaddr, p_offset, p_filesz))
    sections = [field(data, "<10I", e_shoff + i * e_shentsize) for i in range(e_shnum)]
    symbols = {}
    for sh in sections:
        sh_type, sh_offset, sh_size, sh_link, sh_entsize = sh[1], sh[4], sh[5], sh[6], sh[9]
        if sh_type != 2 or sh_link >= len(sections):    # SHT_SYMTAB
            continue
        strtab = sections[sh_link][4]
        for pos in range(sh_offset, sh_offset + sh_size, sh_entsize or 16):
            st_name, st_value = field(data, "<II", pos)
            symbols[cstring(data, strtab + st_name)] = st_value
    return Image(data, regions, symbols)


def load_pe(data):
    (pe_offset,) = field(data, "<I", 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise FormatError("no PE signature")
    machine, nsections, _, symtab, nsymbols, optsize, _ = field(data, "<HHIIIHH", pe_offset + 4)
    optional = pe_offset + 24
    if field(data, "<H", optional)[0] != 0x10B:
        raise FormatError("not a PE32 file")
    (image_base,) = field(data, "<I", optional + 28)
    sections = []
    for i in range(nsections):
        name, vsize, vaddr, rawsize, rawptr = field(data, "<8sIIII", optional + optsize + i * 40)
        sections.append((vaddr, rawptr, rawsize, vsize))
    regions = [(image_base + vaddr, rawptr, min(rawsize, vsize) if vsize else rawsize)
               for vaddr, rawptr, rawsize, vsize in sections]
    strings = symtab + nsymbols * 18
    symbols = {}
    i = 0
    while symtab and i < nsymbols:
        raw, value, section, _, _, naux = field(data, "<8sIhHBB", symtab + i * 18)
        if raw[:4] == b"\0\0\0\0":
            name = cstring(data, strings + struct.unpack_from("<I", raw, 4)[0])
        else:
            name = raw.rstrip(b"\0").decode("latin-1")
        if 1 <= section <= len(sections):
            symbols[name[1:] if name.startswith("_") else name] = \
                image_base + sections[section - 1][0] + value
        i += 1 + naux
    return Image(data, regions, symbols)


# --- A length decoder for the instructions that a division statement compiles to ---

NO_OPERANDS = {0x90, 0x99} | set(range(0x40, 0x60))
WITH_MODRM = {0x01, 0x03, 0x09, 0x0B, 0x21, 0x23, 0x29, 0x2B, 0x31, 0x33, 0x39, 0x3B,
              0x85, 0x89, 0x8B, 0x8D, 0xF7, 0xFF, 0xC7, 0x81, 0x83}
IMMEDIATE = {0xC7: 4, 0x81: 4, 0x83: 1}     # F7 /0 and /1 (TEST) carry 4 bytes as well


class Instruction:
    def __init__(self, opcode, start, end, reg=None, mod=None, rm=None, absolute=None):
        self.opcode, self.start, self.end = opcode, start, end
        self.reg, self.mod, self.rm, self.absolute = reg, mod, rm, absolute

    def is_division(self, kind):
        """Gives true for F7 /kind: 6 is DIV, 7 is IDIV."""
        return self.opcode == 0xF7 and self.reg == kind

    def stores_register(self, reg, target):
        """Gives true when it stores that register to memory, at `target` when that is known."""
        if self.opcode == 0xA3 and reg == 0:
            pass
        elif not (self.opcode == 0x89 and self.mod != 3 and self.reg == reg):
            return False
        return target is None or self.absolute == target

    def moves_edx_to_eax(self):
        return (self.opcode, self.mod, self.reg, self.rm) in ((0x89, 3, 2, 0), (0x8B, 3, 0, 2))


def decode(code, pos):
    """The instruction at `pos`; DecodeError for one outside the table or past the bytes."""
    def byte(i):
        if i >= len(code):
            raise DecodeError("the instruction at +%d runs past the bytes read" % pos)
        return code[i]

    def dword(i):
        return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24

    op = byte(pos)
    if op in NO_OPERANDS:
        return Instruction(op, pos, pos + 1)
    if op in (0xA1, 0xA3):
        return Instruction(op, pos, pos + 5, absolute=dword(pos + 1))
    if 0xB8 <= op <= 0xBF:
        return Instruction(op, pos, pos + 5)
    if op not in WITH_MODRM:
        raise DecodeError("opcode %02X at +%d is not one of a division statement" % (op, pos))
    modrm = byte(pos + 1)
    mod, reg, rm = modrm >> 6, (modrm >> 3) & 7, modrm & 7
    end, absolute = pos + 2, None
    if mod != 3 and rm == 4:
        sib = byte(end)
        end += 1
        if mod == 0 and sib & 7 == 5:
            end += 4
    if mod == 0 and rm == 5:
        absolute = dword(end)
        end += 4
    elif mod == 1:
        end += 1
    elif mod == 2:
        end += 4
    end += IMMEDIATE.get(op, 4 if op == 0xF7 and reg < 2 else 0)
    byte(end - 1)
    return Instruction(op, pos, end, reg, mod, rm, absolute)
