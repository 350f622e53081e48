// Fault body: a division by zero deep in C++ code (a namespace, a class's const method, a static
// function, an anonymous namespace, a template, an operator) ends in run-time error 200; every
// backtrace line names its function as addr2line -f -C does.
#include "core/system.h"

namespace shop {

static int32_t share_of(int32_t total, int32_t parts) { return total / parts; }

class Ledger {
 public:
  explicit Ledger(int32_t total) : total_(total) {}
  int32_t split(int32_t parts) const { return share_of(total_, parts); }
  int32_t operator()(int32_t parts) const { return split(parts); }

 private:
  int32_t total_;
};

template <typename T>
int32_t apportion(const T& ledger, int32_t parts) {
  return ledger(parts);
}

}  // namespace shop

namespace {

volatile int32_t no_parts = 0;

int32_t settle(int32_t total) {
  shop::Ledger ledger(total);
  return shop::apportion(ledger, no_parts);
}

}  // namespace

int main() {
  INITIALIZEMODULES();
  volatile int32_t result = settle(100);
  (void)result;
  DO_EXIT();
}
