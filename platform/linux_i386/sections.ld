/* Added to the linker's own script for the Linux program, so that a run faults in as few
   pages as it can: .data starts a page of its own, and the plain .bss, which a normal run
   touches, follows it there, then the small data of the fault path (.bss.fault,
   FAULT_PATH_DATA), which every report touches, in the same output section; .bss proper keeps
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
  .bss.normal (NOLOAD) : { *(.bss) *(.bss.fault) }
}
INSERT BEFORE .bss;
SECTIONS
{
  . = ALIGN(CONSTANT (MAXPAGESIZE)) + 0x100000;
  .bss.stack (NOLOAD) : { *(.bss.stack) }
}
INSERT BEFORE .bss;
