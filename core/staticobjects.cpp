// The destructors of static objects, as the compilers register them while the constructors
// run: GCC and clang for Linux through __cxa_atexit, MinGW GCC through atexit. They run after
// the exit procedures, the last registered first. Only the two programs link this file; the
// hosted build has libc's.
#include "core/system.h"

extern "C" {

// The object that the compilers name as the owner of each registration: the one image.
void* __dso_handle = &__dso_handle;

}  // extern "C"

namespace {

struct Destructor {
  void (*function)(void*);
  void* argument;
};

// A fixed table: no heap. A program with more static objects than this fails at start-up.
const int32_t MAX_DESTRUCTORS = 64;
Destructor destructors[MAX_DESTRUCTORS];
int32_t registered = 0;

// Each is taken off the table before it runs: a run-time error inside one enters the exit
// sequence again, which goes on with the ones before it.
void run_destructors() {
  while (registered > 0) {
    Destructor d = destructors[--registered];
    d.function(d.argument);
  }
}

void call_plain(void* function) { reinterpret_cast<PROCEDURE>(function)(); }

int register_destructor(void (*function)(void*), void* argument) {
  // run-time error 203, as for a heap that has no room left
  if (registered == MAX_DESTRUCTORS) HANDLEERROR(203);
  destructors[registered++] = Destructor{function, argument};
  STATICDESTRUCTORS = run_destructors;
  return 0;
}

}  // namespace

extern "C" {

int __cxa_atexit(void (*function)(void*), void* argument, void*) {
  return register_destructor(function, argument);
}

int atexit(void (*function)(void)) {
  return register_destructor(call_plain, reinterpret_cast<void*>(function));
}

}  // extern "C"
