// Standard error as a body reaches it: ERROUTPUT, which every writing routine takes, written
// out at each line end on a console and at the end of the program otherwise.
#include "textio/textrec.h"

// One thread: its stream is the only one.
TEXTREC* GET_ERROUTPUT(void) { return &ERROUTPUT; }
