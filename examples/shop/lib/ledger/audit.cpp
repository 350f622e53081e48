// The audit, which counts every level of its own again, and reading the till's numbers.
#include "shop/shop.h"

namespace shop {

// Each level keeps its notes on the stack until the levels below it are done.
static int32_t audit_level(int32_t level, int32_t limit) {
  volatile char notes[32];
  notes[level & 31] = static_cast<char>(level);
  if (level == limit) return 0;
  int32_t below = audit_level(level + 1, limit);
  return below + notes[level & 31];
}

int32_t audit(int32_t limit) { return audit_level(0, limit); }

int32_t read_amount() {
  TEXTREC* in = GET_INPUT();
  int32_t value = 0;
  READ_TEXT_SINT(in, &value);
  IOCHECK();
  READLN_END(in);
  IOCHECK();
  return value;
}

}  // namespace shop
