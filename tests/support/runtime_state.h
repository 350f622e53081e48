// Test support: puts the run-time's global state back to what start-up leaves, and calls a
// routine the way the entry calls the body, so that a report's stack walk ends there.
#pragma once

#include "core/system.h"

namespace runtime_state {

// What RUNCONSTRUCTORS, the end of INITIALIZEMODULES, calls in the hosted build: the one
// static constructor of a test, or nothing (null, as reset leaves it).
extern PROCEDURE static_constructor;

// A fresh fake platform (fake::reset), no pending I/O result, no run-time error, no exit or
// error procedure, no static constructor or destructors, the plain backtrace line, the module table
// as built with no module initialised, no final exit routine, no line lookup (no file record,
// STABERR clear), and the five standard streams open on the fake's standard handles. A test that
// wants other handles sets them and calls SYSINITSTDIO again.
void reset();

// Calls body with the frame link cleared, as EXE_ENTRY calls main: the caller link in
// body's frame is null, so a stack dump that starts there writes one line and stops.
void call_as_body(void (*body)());

}  // namespace runtime_state
