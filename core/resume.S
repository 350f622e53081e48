// The resumption after a processor exception: where the filter lets the faulting thread go
// on, entering the error entry as if the faulting instruction had called it.

#define GLUE2(a, b) a##b
#define GLUE(a, b) GLUE2(a, b)
// C names carry the target's label prefix: an underscore on Windows, none on Linux.
#define C_NAME(name) GLUE(__USER_LABEL_PREFIX__, name)

	.text
	.globl C_NAME(JUMPTOHANDLEERRORFRAME)
	.globl C_NAME(JUMPFROMNOWHERE)

// Entered after a call to where no code is, with the call's return address at %esp: the frame
// the callee's prologue would have built over it names the caller in the stack dump.
C_NAME(JUMPFROMNOWHERE):
	pushl %ebp
	movl %esp, %ebp
	// on into the resumption, with that frame

// Entered with every register as it was at the fault: %ebp holds the faulting function's
// frame, %esp its stack. Takes the record the filter pushed and never returns.
C_NAME(JUMPTOHANDLEERRORFRAME):
	cld
	andl $-16, %esp                      // the callees may rely on the ABI's alignment
	movzbl C_NAME(EXCEPTLEVEL), %ebx
	testl %ebx, %ebx
	jz 1f
	decl %ebx
	movb %bl, C_NAME(EXCEPTLEVEL)
1:	cmpb $0, C_NAME(RESETFPU)(%ebx)
	je 2f
	// before any x87 instruction that would raise the pending exception again
	call C_NAME(SYSRESETFPU)
2:	movzbl C_NAME(EXCEPTERROR)(%ebx), %eax
	movl C_NAME(EXCEPTEIP)(,%ebx,4), %ecx
	subl $4, %esp                        // four pushes follow: aligned as after a call
	pushl %ebp                           // the frame
	pushl %ecx                           // the address
	pushl %eax                           // the number
	pushl %ecx                           // the return address of a call made at the fault
	movb $1, C_NAME(ERRORFAULT)          // the address is the instruction's own, no return point
	jmp C_NAME(HANDLEERRORADDRFRAME)
