#!/bin/sh
# The benchmarks of `make bench`: whole processes side by side (the program's normal run and
# its report path, the stdio peer, the floor), the system calls of a normal run on pipes, and
# VAL_SINT against strtol. Prints a Markdown report, also kept as OUT_DIR/results.md; the
# numbers in docs/BENCHMARKS.md come from it.
#   bench/run.sh PROGRAM OUT_DIR [ROUNDS]
# With DWARF_PROGRAM set (the same program built with DWARF), its report runs in the same
# turns, against the report of PROGRAM, whose lines come from stabs.
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$2
rounds=${3:-2000}
src=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$src")
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The peers as the goals name them: the stdio peer dynamic, the floor static without a library.
gcc -O2 -Wall -o "$out/runner" "$src/runner.c"
gcc -m32 -O2 -Wall -o "$out/stdio_peer" "$src/stdio_peer.c"
gcc -m32 -O2 -Wall -static -nostdlib -ffreestanding -fno-pie -no-pie -fno-stack-protector \
  -fno-asynchronous-unwind-tables -o "$out/floor" "$src/floor.c"
gcc -m32 -O2 -Wall -static -nostdlib -ffreestanding -fno-pie -no-pie -fno-stack-protector \
  -fno-asynchronous-unwind-tables -DSAME_CALLS -o "$out/floor_same_calls" "$src/floor.c"
# VAL_SINT compiled as the program compiles the run-time, then linked with Google Benchmark.
g++ -m32 -O2 -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector \
  -fno-omit-frame-pointer -fno-pie -I"$root" -c "$root/textio/val.cpp" -o "$out/val.o"
g++ -m32 -O2 -std=c++17 -fno-pie -no-pie -I"$root" "$src/val_sint_bench.cpp" "$out/val.o" \
  -lbenchmark -lpthread -o "$out/val_sint_bench"

dwarf_report= dwarf_goal=
if [ -n "${DWARF_PROGRAM:-}" ]; then
  dwarf_report="divisione_dwarf_report=$(cd "$(dirname "$DWARF_PROGRAM")" && pwd)/$(basename "$DWARF_PROGRAM"):$out/zero.txt:200"
  dwarf_goal="divisione_dwarf_report/divisione_report<=1.25"
fi

exec 3>&1 >"$out/results.md.part"
printf '17\r\n5\r\n\r\n' >"$out/normal.txt"
printf '17\r\n0\r\n' >"$out/zero.txt"

echo "## Machine"
echo
echo "- $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs"
echo "- $(uname -srm); $(gcc --version | head -1); $(hyperfine --version)"
echo

echo "## Whole processes, $rounds rounds in turns (bench/runner.c), standard output on a pipe"
echo
"$out/runner" "$rounds" 50 \
  "divisione=$program:$out/normal.txt:0" \
  "floor=$out/floor:$out/normal.txt:0" \
  "floor_same_calls=$out/floor_same_calls:$out/normal.txt:0" \
  "stdio_peer=$out/stdio_peer:$out/normal.txt:0" \
  "divisione_report=$program:$out/zero.txt:200" $dwarf_report \
  -- "divisione/floor<=1.15" "divisione/stdio_peer<=0.5" "divisione_report/divisione<=1.3" \
  "floor_same_calls/floor<=1.15" "divisione/floor_same_calls<=1.15" $dwarf_goal
echo

echo "## The same through hyperfine (a shell redirects the input; hyperfine subtracts the shell)"
echo
hyperfine --warmup 20 --runs 300 -i --style none --export-markdown "$out/hyperfine.md" \
  -n divisione "$program < $out/normal.txt" \
  -n floor "$out/floor < $out/normal.txt" \
  -n stdio_peer "$out/stdio_peer < $out/normal.txt" \
  -n divisione_report "$program < $out/zero.txt" >/dev/null 2>&1
cat "$out/hyperfine.md"
echo

echo "## System calls of a normal run on pipes (strace)"
echo
strace -o "$out/strace.txt" "$program" <"$out/normal.txt" | cat >/dev/null
calls=$(grep -c -v -e '^+++' -e '^---' "$out/strace.txt")
echo "$calls system calls (goal: at most 14):"
echo
echo '```'
grep -v -e '^+++' -e '^---' "$out/strace.txt" | sed 's/(.*//' | uniq -c
echo '```'
echo

echo "## VAL_SINT against strtol (Google Benchmark, i386, the same ten tokens per iteration)"
echo
echo '```'
"$out/val_sint_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '^(Benchmark|-|.*_(median|mean|cv) )'
echo '```'
exec >&3 3>&-
mv "$out/results.md.part" "$out/results.md"
cat "$out/results.md"
