/* Added to the linker's own script for the Linux program, so that a normal run faults in as
   few pages as it can: .data starts a page of its own, and the plain .bss, which a normal run
   touches, follows it there; .bss proper keeps what is left, the fault path's buffers
   (.bss.fault, FAULT_PATH_DATA) among it. */
SECTIONS
{
  . = ALIGN(CONSTANT (MAXPAGESIZE));
}
INSERT BEFORE .data;
SECTIONS
{
  .bss.normal (NOLOAD) : { *(.bss) }
}
INSERT BEFORE .bss;
