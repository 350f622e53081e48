// The ledger: booking, sharing, the day's report and its close.
#include "shop/shop.h"

namespace shop {

// A sale of 0 is booked, but counts as no sale.
static bool is_sale(int32_t amount) { return amount != 0; }

void Ledger::open() {
  takings_ = 0;
  sales_ = 0;
}

void Ledger::book(int32_t amount) {
  takings_ += amount;
  if (is_sale(amount)) sales_ += 1;
}

void Ledger::refund(int32_t amount) {
  check_refund(amount);
  book(amount);
}

int32_t Ledger::split(int32_t parts) const {
  int32_t each = share<int32_t>(takings_, parts);
  return each;
}

void Ledger::report() const {
  say_number("Vendite:  ", sales_);
  say_number("Incasso:  ", takings_);
}

void Ledger::close() const {
  if (sales_ == 0) HANDLEERROR(150);
  say("Chiuso.");
}

}  // namespace shop
