/* Added to the linker's own script for the Linux program, so that a run faults in as few
   pages as it can: .data starts a page of its own, and the plain .bss, which a normal run
   touches, follows it there, then the small data of the fault path (.bss.fault,
   FAULT_PATH_DATA), which every report touches, in the same output section; .bss proper keeps
   what is left, the fault path's large buffers (.bss.fault.buffer, FAULT_PATH_BUFFER) among
   it. */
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
