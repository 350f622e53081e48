// Fault body: with the filter removed, an access violation is the platform's to handle, and
// the process ends as a crash does.
#include "core/exceptions.h"
#include "core/system.h"

int main() {
  INITIALIZEMODULES();
  REMOVE_EXCEPTION_HANDLERS();
  volatile int32_t* nowhere = reinterpret_cast<volatile int32_t*>(0x10);
  *nowhere = 1;
  DO_EXIT();
}
