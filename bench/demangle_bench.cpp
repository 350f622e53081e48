// DEMANGLE on names of the kinds a backtrace meets, compiled as the run-time is, in the room a
// backtrace line leaves for the function (242 characters): a C name that stays as it is, the
// methods, statics and templates of a program of one's own, and the library's deep templates.
#include <benchmark/benchmark.h>
#include <string.h>

#include "diagnostics/names/demangle.h"

namespace {

const char* const NAMES[] = {
    "main",
    "_ZN4shop6Ledger5splitEi",
    "_ZN4shopL8share_ofEii",
    "_ZNK4shop6LedgerclEi",
    "_ZN4shop9apportionINS_6LedgerEEEiRKT_i",
    "_ZN12_GLOBAL__N_16settleEi",
    "_ZZ1fvENKUlvE_clEv",
    "_Z1fv.constprop.0.isra.0",
    "_ZNSt6vectorIiSaIiEE9push_backEOi",
    "_ZStlsISt11char_traitsIcEERSt13basic_ostreamIcT_ES5_PKc",
    "_ZNSt8_Rb_treeINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESt4pairIKS5_iESt10_"
    "Select1stIS8_ESt4lessIS5_ESaIS8_EE8_M_eraseEPSt13_Rb_tree_nodeIS8_E",
};
const int COUNT = sizeof NAMES / sizeof NAMES[0];
const int32_t ROOM = 242;

void demangle_each(benchmark::State& state, const char* name) {
  char out[ROOM];
  int32_t count = static_cast<int32_t>(strlen(name));
  for (auto _ : state) {
    int32_t length = DEMANGLE(name, count, out, ROOM);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * count);
}

void demangle_all(benchmark::State& state) {
  char out[ROOM];
  for (auto _ : state) {
    for (const char* name : NAMES) {
      int32_t length = DEMANGLE(name, static_cast<int32_t>(strlen(name)), out, ROOM);
      benchmark::DoNotOptimize(length);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(demangle_all);
BENCHMARK_CAPTURE(demangle_each, c_name, NAMES[0]);
BENCHMARK_CAPTURE(demangle_each, method, NAMES[1]);
BENCHMARK_CAPTURE(demangle_each, function_template, NAMES[4]);
BENCHMARK_CAPTURE(demangle_each, library_template, NAMES[10]);

}  // namespace

BENCHMARK_MAIN();
