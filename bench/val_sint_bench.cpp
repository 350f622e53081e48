// VAL_SINT against the C library's strtol on the same tokens: decimal ones of every length,
// with signs and at the limits, and hexadecimal ones ("0x" is a prefix both understand).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "textio/textrec.h"

namespace {

const char* const TOKENS[] = {
    "17", "5", "-17", "0", "+42", "1000000", "2147483647", "-2147483648", "0x1F", "0X7FFFFFFF",
};
const int COUNT = sizeof TOKENS / sizeof TOKENS[0];

struct Counted {
  SHORTSTRING texts[COUNT];
  Counted() {
    for (int i = 0; i < COUNT; ++i) ss_assign_cstr(&texts[i], TOKENS[i]);
  }
};

void val_sint(benchmark::State& state) {
  static const Counted counted;
  for (auto _ : state) {
    for (const SHORTSTRING& text : counted.texts) {
      int32_t error;
      int32_t value = VAL_SINT(&text, &error);
      benchmark::DoNotOptimize(value);
      benchmark::DoNotOptimize(error);
    }
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(val_sint);

// Base 0 takes "0x" as VAL_SINT does; none of the tokens has a leading zero that would make it
// octal. The end pointer is what tells a caller whether the whole token was a number.
void c_strtol(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* token : TOKENS) {
      char* end;
      long value = strtol(token, &end, 0);
      benchmark::DoNotOptimize(value);
      benchmark::DoNotOptimize(end);
    }
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(c_strtol);

}  // namespace

BENCHMARK_MAIN();
