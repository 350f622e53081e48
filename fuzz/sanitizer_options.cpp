// The AddressSanitizer settings every fuzzer starts with, so that a run from the command line
// behaves as one from make or CTest.
//
// The run-time allocates nothing; only the harness and the fake platform use the heap. A small
// quarantine still catches their use of freed memory at once and keeps a long run's memory
// flat: the default quarantine of 256 MB fills over some minutes and then stays full.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
