# Thin wrappers over the CMake presets; each target first makes sure the packages are there.
.PHONY: all run run-windows test linux linux-clang linux-dwarf windows windows-dwarf host fuzz \
  fuzz-build bench package format bootstrap clean

all: linux

bootstrap:
	@sh tools/bootstrap.sh

linux: bootstrap
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux

linux-clang: bootstrap
	@cmake --preset linux-clang >/dev/null
	@cmake --build --preset linux-clang

windows: bootstrap
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows

# The same two programs with the compilers' own DWARF in the dialogue instead of stabs.
linux-dwarf: bootstrap
	@cmake --preset linux-dwarf >/dev/null
	@cmake --build --preset linux-dwarf

windows-dwarf: bootstrap
	@cmake --preset windows-dwarf >/dev/null
	@cmake --build --preset windows-dwarf

host: bootstrap
	@cmake --preset host >/dev/null
	@cmake --build --preset host

# The dialogue on this terminal: only the program is built first.
run: bootstrap
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux --target divisione
	@./build/linux/divisione

run-windows: bootstrap
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target divisione
	@sh tools/wine-run.sh ./build/windows/divisione.exe

# Both programs (the Linux one from GCC and from clang), both again with DWARF, the unit tests
# and the fuzzers, and every test through CTest (each fuzzer runs for ten seconds there).
test: linux linux-clang windows linux-dwarf windows-dwarf host fuzz-build
	@ctest --preset host
	@ctest --preset linux
	@ctest --preset linux-clang
	@ctest --preset windows
	@ctest --preset linux-dwarf
	@ctest --preset windows-dwarf
	@ctest --preset fuzz

fuzz-build: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# Each fuzzer for FUZZ_SECONDS (or FUZZ_RUNS executions, when given), within FUZZ_RSS_MB of
# memory; what it finds that is new is merged into fuzz/corpus/NAME. Every fuzz/NAME_fuzzer.cpp
# is a fuzzer, with its seeds in fuzz/corpus/NAME and, optionally, fuzz/NAME.dict.
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?=
FUZZ_RSS_MB ?= 200
FUZZERS = $(patsubst fuzz/%_fuzzer.cpp,%,$(wildcard fuzz/*_fuzzer.cpp))
FUZZ_LIMIT = $(if $(FUZZ_RUNS),-runs=$(FUZZ_RUNS),-max_total_time=$(FUZZ_SECONDS))
fuzz: fuzz-build
	@for f in $(FUZZERS); do \
	  dict=; [ -f fuzz/$$f.dict ] && dict=-dict=fuzz/$$f.dict; \
	  mkdir -p build/fuzz/fuzz-corpus/$$f && \
	  ./build/fuzz/$${f}_fuzzer $(FUZZ_LIMIT) -timeout=5 -rss_limit_mb=$(FUZZ_RSS_MB) \
	    -malloc_limit_mb=$(FUZZ_RSS_MB) -print_final_stats=1 \
	    $$dict -artifact_prefix=fuzz/corpus/$$f/ build/fuzz/fuzz-corpus/$$f fuzz/corpus/$$f && \
	  ./build/fuzz/$${f}_fuzzer -merge=1 fuzz/corpus/$$f build/fuzz/fuzz-corpus/$$f 2>/dev/null || exit 1; \
	done

# Whole processes side by side (the report with stabs and with DWARF among them), page faults,
# system calls, VAL_SINT against strtol, CRC-32 against zlib, the fuzzers' speed and memory,
# and the table of goals: docs/BENCHMARKS.md.
bench: linux linux-dwarf fuzz-build
	@cmake --build --preset linux --target bench_scale
	@DWARF_PROGRAM=build/linux-dwarf/divisione sh bench/run.sh build/linux/divisione build/bench

# The program's archives, made by CPack: build/packages/divisione-VERSION-linux-i386.tar.gz and
# divisione-VERSION-win32.zip, each with the stripped program, its debug file, README and LICENSE.
package: linux windows
	@cpack --config build/linux/CPackConfig.cmake -B build/packages
	@cpack --config build/windows/CPackConfig.cmake -B build/packages

# Every C and C++ file of the tree through clang-format and .clang-format (tools/format.py).
format: bootstrap
	@python3 tools/format.py

clean:
	rm -rf build
