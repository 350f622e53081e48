// Fault body: the constructor of a static object divides by zero. Constructors run once the
// run-time is up, so the fault ends in run-time error 200 with its report, as in a body.
#include "core/system.h"

static volatile int32_t divisor = 0;

struct Quotient {
  int32_t value;
  Quotient() : value(100 / divisor) {}
};

static Quotient quotient;

int main() {
  INITIALIZEMODULES();
  HALT(quotient.value);
}
