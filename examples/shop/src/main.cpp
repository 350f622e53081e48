// shop: reads what to do, then amounts, one a line, and runs the till:
//   0 amount parts   books the amount and shares it out
//   1 amount parts   the same, the share with its failures (no parts, the least by -1)
//   2 index amount   writes the amount into a slot of the tally; slot 0 has none
//   3 limit          audits limit levels deep (-1: without end)
//   4 action         runs a register action; action 0 has none
//   5 amount         books a refund; one beyond the largest stops the till
//   6                closes the day without a sale
#include "shop/shop.h"

namespace {

int32_t tally[2];
int32_t* slots[] = {nullptr, &tally[0], &tally[1]};

void print_day(shop::Ledger* ledger) { ledger->report(); }
void drawer(shop::Ledger*) { shop::say("Cassetto aperto."); }
void (*actions[])(shop::Ledger*) = {nullptr, print_day, drawer};

// Numbers beyond a table's end fall on its last entry.
int32_t entry(int32_t index, int32_t count) {
  return index < 0 || index >= count ? count - 1 : index;
}

}  // namespace

static void share_out(shop::Ledger* ledger) {
  ledger->book(shop::read_amount());
  int32_t parts = shop::read_amount();
  shop::say_number("Quota:  ", ledger->split(parts));
}

int main() {
  INITIALIZEMODULES();
  shop::say("caso?");
  shop::Ledger ledger;
  ledger.open();
  int32_t what = shop::read_amount();
  switch (what) {
    case 0:
    case 1:
      share_out(&ledger);
      break;
    case 2: {
      int32_t index = entry(shop::read_amount(), 3);
      *slots[index] = shop::read_amount();
      shop::say_number("Conto:  ", tally[0] + tally[1]);
      break;
    }
    case 3:
      shop::say_number("Revisione:  ", shop::audit(shop::read_amount()));
      break;
    case 4:
      actions[entry(shop::read_amount(), 3)](&ledger);
      break;
    case 5:
      ledger.refund(shop::read_amount());
      break;
    case 6:
      ledger.close();
      break;
    default:
      shop::say("caso sconosciuto");
      break;
  }
  ledger.report();
  DO_EXIT();
}
