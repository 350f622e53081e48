// shop: a till that books sales into a ledger and shares the takings out. What the sources
// share: the text helpers, the share of a total, the ledger.
#pragma once

#include "core/system.h"
#include "textio/textrec.h"

namespace shop {

// Writes the text and a line end on OUTPUT.
inline void say(const char* text) {
  SHORTSTRING s;
  ss_assign_cstr(&s, text);
  TEXTREC* out = GET_OUTPUT();
  WRITE_TEXT_STRING(0, out, &s);
  IOCHECK();
  WRITE_LINE_END(out);
  IOCHECK();
}

// Writes the text, the number and a line end on OUTPUT.
inline void say_number(const char* text, int32_t value) {
  SHORTSTRING s;
  ss_assign_cstr(&s, text);
  TEXTREC* out = GET_OUTPUT();
  WRITE_TEXT_STRING(0, out, &s);
  IOCHECK();
  WRITE_TEXT_SINT(0, out, value);
  IOCHECK();
  WRITE_LINE_END(out);
  IOCHECK();
}

// The share of each of parts in total, truncated toward zero: no parts divides by zero, and
// the least total shared by -1 overflows.
template <typename T>
inline T share(T total, T parts) {
  T each = total / parts;
  return each;
}

// A refund larger than this is no refund but a mistake, and stops the till on the spot.
const int32_t LARGEST_REFUND = 1000000;

inline void check_refund(int32_t amount) {
  if (amount < -LARGEST_REFUND) {
    __builtin_trap();
  }
}

// The ledger of one day: what was taken and in how many sales.
class Ledger {
 public:
  void open();
  void book(int32_t amount);
  // Books a refund: a negative amount, of at most LARGEST_REFUND.
  void refund(int32_t amount);
  // The takings shared by parts; see share.
  int32_t split(int32_t parts) const;
  // Writes the sales and the takings.
  void report() const;
  // Closing a ledger without sales is the till's own error 150.
  void close() const;
  int32_t takings() const { return takings_; }
  int32_t sales() const { return sales_; }

 private:
  int32_t takings_;
  int32_t sales_;
};

// Reads one number and passes over the rest of its line.
int32_t read_amount();
// How deep the till's audit goes: one level per sale it counts again, limit levels in all.
int32_t audit(int32_t limit);

}  // namespace shop
