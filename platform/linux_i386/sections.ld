/* Added to the linker's own script for the Linux program, so that a run faults in as few
   pages as it can: .data starts a page of its own, and the plain .bss, which a normal run
   touches, follows it there, then the small data of the fault path (.bss.fault,
   FAULT_PATH_DATA), which every report touches, in the same output section, and the program's
   name (.bss.fault.name), whose first bytes every report writes, behind them, before the
   DWARF lookup's tables (tens of KiB that a stabs report never touches); .bss proper keeps
   what is left, the fault path's large buffers (.bss.fault.buffer, FAULT_PATH_BUFFER) among
   it. Between .bss.normal and .bss lies the main stack, above a gap that no segment maps: its
   guard (STACK_GUARD_GAP in stack.h). */
SECTIONS
{
  . = ALIGN(CONSTANT (MAXPAGESIZE));
}
INSERT BEFORE .data;
SECTIONS
{
  .bss.normal (NOLOAD) : {
    *(.bss)
    *(EXCLUDE_FILE(*dwarf*) .bss.fault)
    *(.bss.fault.name)
    *(.bss.fault)
  }
}
INSERT BEFORE .bss;
SECTIONS
{
  . = ALIGN(CONSTANT (MAXPAGESIZE)) + 0x100000;
  .bss.stack (NOLOAD) : { *(.bss.stack) }
}
INSERT BEFORE .bss;
/* Two output sections that lie wholly inside readable segments: a fault's instruction in the
   text, a divisor in the data the program's own variables take. The fault path reads bytes
   inside them in place, without the ELF header's page (platform/linux_i386/exceptions.cpp). */
linux_i386_text_start = ADDR(.text);
linux_i386_text_end = ADDR(.text) + SIZEOF(.text);
linux_i386_variables_start = ADDR(.data);
linux_i386_variables_end = ADDR(.bss.normal) + SIZEOF(.bss.normal);
