// Processor exceptions as run-time errors: the process-wide filter, its stack of pending
// records, the resumption into the error entry, and the set-up of the x87 and SSE units.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

extern "C" {

const int32_t MAX_EXCEPT_LEVEL = 16;  // pending records, not one more

extern uint8_t EXCEPTLEVEL;                    // pending records
extern void* EXCEPTEIP[MAX_EXCEPT_LEVEL];      // per record: the faulting instruction
extern uint8_t EXCEPTERROR[MAX_EXCEPT_LEVEL];  // per record: the run-time error number
extern bool RESETFPU[MAX_EXCEPT_LEVEL];        // per record: reset the unit before the error

extern uint32_t _SS;                  // stack-segment selector recorded by the entry; 0 until then
extern const uint16_t DEFAULT8087CW;  // 0x1332
extern const uint32_t MXCSR;          // 0x1900
extern bool HAS_SSE_SUPPORT;
extern bool OS_SUPPORTS_SSE;
extern bool SSE_CHECK;  // true only while the SSE probe instruction runs

void INSTALL_EXCEPTION_HANDLERS(void);
void REMOVE_EXCEPTION_HANDLERS(void);
LONG WINAPI SYSWIN32_I386_EXCEPTION_HANDLER(EXCEPTION_POINTERS* pointers);
// Gives true when the instruction at address is a prefetch, up to 14 prefixes before it.
bool IS_PREFETCH(const void* address);
void JUMPTOHANDLEERRORFRAME(void);  // entered only by resumption, never called
// As JUMPTOHANDLEERRORFRAME, after a call to where no code is: the return address at the stack
// pointer becomes the first caller of the report's stack dump.
void JUMPFROMNOWHERE(void);

void SYSRESETFPU(void);
void SYSINITFPU(void);
void SYSINITCPU(void);
bool CPUID_SUPPORT(void);
bool SSE_SUPPORT(void);

}  // extern "C"
