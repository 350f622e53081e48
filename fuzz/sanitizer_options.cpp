// The AddressSanitizer settings every fuzzer starts with, so that a run from the command line
// behaves as one from make or CTest.
//
// The run-time allocates nothing; only the harness and the fake platform use the heap. A small
// quarantine still catches their use of freed memory at once and keeps a long run's memory
// flat: the default quarantine of 256 MB fills over some minutes and then stays full. Two
// frames of where a block was allocated and freed are kept instead of 30: recording those
// stacks took a tenth of every execution. A fault's own stack is reported whole.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=2";
}
