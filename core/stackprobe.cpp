// MinGW's stack probe, in an object of its own: a program links it only when its compiler
// calls it (GCC for Windows, for a frame over a page); the Linux programs never do.

// GCC calls it with a frame's size in %eax before it moves %esp down, for
// any frame over a page. Windows commits the stack one guard page at a time, so each page from
// the caller's %esp down to the frame's end is touched in order; a stack that has no page
// left faults on its guard and ends in a stack overflow. Every register is kept.
__asm__(
    "  .text\n"
    "  .globl ___chkstk_ms\n"
    "___chkstk_ms:\n"
    "  pushl %ecx\n"
    "  pushl %eax\n"
    "  leal 12(%esp), %ecx\n"  // the caller's %esp, above the return address and the two saved
    "1:\n"
    "  cmpl $0x1000, %eax\n"
    "  jb 2f\n"
    "  subl $0x1000, %ecx\n"
    "  orl $0, (%ecx)\n"
    "  subl $0x1000, %eax\n"
    "  jmp 1b\n"
    "2:\n"
    "  subl %eax, %ecx\n"
    "  orl $0, (%ecx)\n"
    "  popl %eax\n"
    "  popl %ecx\n"
    "  ret\n");
