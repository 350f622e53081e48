#!/bin/sh
# The benchmarks of `make bench`: whole processes side by side (the program's normal run and
# its report path, the stdio peer, the floor), their page faults, the system calls of a normal
# run on pipes, VAL_SINT against strtol, the CRC-32 against zlib's, and the fuzzers' speed and
# memory. Prints a Markdown report, also kept as OUT_DIR/results.md, ending in the table of
# goals; the numbers in docs/BENCHMARKS.md come from it.
#   bench/run.sh PROGRAM OUT_DIR [ROUNDS]
# FUZZ_DIR (default build/fuzz) holds the fuzzers; each runs FUZZ_BENCH_SECONDS (default 30)
# on a scratch copy of its committed corpus.
# With DWARF_PROGRAM set (the same program built with DWARF), its report runs in the same
# turns, against the report of PROGRAM, whose lines come from stabs. SCALE_DIR (default
# build/linux/bench/scale, the target bench_scale) holds the programs of the scale row, which
# run SCALE_ROUNDS (default 11) rounds.
# A normal run faults in 8 pages: the program's own stack is a page of its own, where the
# kernel's stack had argc and the pointers in a page that the exec had touched already.
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$2
rounds=${3:-2000}
src=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$src")
fuzz_dir=${FUZZ_DIR:-$root/build/fuzz}
fuzz_seconds=${FUZZ_BENCH_SECONDS:-30}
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
# UPDATECRC32 compiled as the program compiles the run-time, then linked with zlib (i386), the
# peer; the programs never link zlib.
g++ -m32 -O2 -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector \
  -fno-omit-frame-pointer -fno-pie -I"$root" -c "$root/diagnostics/crc32.cpp" -o "$out/crc32.o"
g++ -m32 -O2 -std=c++17 -fno-pie -no-pie -I"$root" "$src/crc_bench.cpp" "$out/crc32.o" -lz \
  -o "$out/crc_bench"

# The demangler compiled as the program compiles the run-time, then linked with Google Benchmark.
for f in "$root"/diagnostics/names/*.cpp; do
  g++ -m32 -O2 -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector \
    -fno-omit-frame-pointer -fno-pie -I"$root" -c "$f" -o "$out/$(basename "$f" .cpp).o"
done
g++ -m32 -O2 -std=c++17 -fno-pie -no-pie -I"$root" "$src/demangle_bench.cpp" "$out"/demangle*.o \
  -lbenchmark -lpthread -o "$out/demangle_bench"

goals="$out/goals.md.part"
: >"$goals"
goal() {  # goal FIGURE MEASURED GOAL MET
  printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" >>"$goals"
}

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
  -- "divisione_report/divisione<=1.15" "divisione/floor_same_calls<=1.05" "divisione:faults<=8" \
  "divisione/floor<=1.15" "divisione/stdio_peer<=0.5" "floor_same_calls/floor<=1.15" $dwarf_goal |
  tee "$out/runner.md"
echo
# The stdio peer, a dynamic program of 1 ms, takes the caches from whatever runs after it, and
# from the report's file reads more than from a normal run: the goals' ratios are measured
# again with only the commands they compare in turns.
echo "### The report against the normal run, the two alone in turns"
echo
"$out/runner" "$rounds" 50 "divisione=$program:$out/normal.txt:0" \
  "divisione_report=$program:$out/zero.txt:200" -- "divisione_report/divisione<=1.15" |
  tee "$out/runner_report.md"
echo
echo "### The normal run against the floors, the three alone in turns"
echo
"$out/runner" "$rounds" 50 "divisione=$program:$out/normal.txt:0" \
  "floor_same_calls=$out/floor_same_calls:$out/normal.txt:0" "floor=$out/floor:$out/normal.txt:0" \
  -- "divisione/floor_same_calls<=1.05" "divisione:faults<=8" "floor_same_calls/floor<=1.15" |
  tee "$out/runner_floor.md"
row() { grep -F "| $2 |" "$out/$1" | head -1 | awk -F'|' '{gsub(/ /, "", $3); gsub(/ /, "", $5); print $3, $5}'; }
set -- $(row runner_report.md "divisione_report / divisione")
goal "division-by-zero report / normal run (runner medians, the two in turns)" "$1" "≤ 1.15" "$2"
set -- $(row runner_floor.md "divisione / floor_same_calls")
goal "normal run / floor with the same system calls (the three in turns)" "$1" "≤ 1.05" "$2"
set -- $(row runner_floor.md "page faults of divisione (median)")
goal "page faults of a normal run (median)" "$1" "≤ 8" "$2"
echo

# The scale row: programs of K generated functions of three lines each, the recursion that
# divides by zero defined after them (bench/scale), with stabs and with DWARF, each with a
# report 250 deep and one 0 deep, all in turns; a backtrace line costs the difference of the
# medians over the difference of the reports' lines.
scale_dir=${SCALE_DIR:-$root/build/linux/bench/scale}
scale_rounds=${SCALE_ROUNDS:-11}
if [ -x "$scale_dir/scale_dwarf_20000" ]; then
  printf '250\r\n' >"$out/deep.txt"
  printf '0\r\n' >"$out/shallow.txt"
  set --
  for k in 0 100 1000 20000; do
    for f in stabs dwarf; do
      set -- "$@" "${f}_${k}_deep=$scale_dir/scale_${f}_$k:$out/deep.txt:200" \
        "${f}_${k}_shallow=$scale_dir/scale_${f}_$k:$out/shallow.txt:200"
    done
  done
  echo "## Scale: µs per backtrace line, $scale_rounds rounds in turns, reports 250 and 0 deep"
  echo
  "$out/runner" "$scale_rounds" 1 "$@" >"$out/scale_runner.md"
  median() { grep -F "| $1 |" "$out/scale_runner.md" | awk -F'|' '{gsub(/ /, "", $3); print $3}'; }
  lines() { "$scale_dir/scale_$1" <"$out/$2.txt" 2>/dev/null | wc -l; }
  section() { size -A "$scale_dir/scale_$1" | awk -v s="$2" '$1 == s { print $2 }'; }
  per_line() {  # per_line FORMAT K: µs per backtrace line
    awk -v d="$(median "${1}_${2}_deep")" -v s="$(median "${1}_${2}_shallow")" \
      -v n="$(lines "${1}_$2" deep)" -v m="$(lines "${1}_$2" shallow)" \
      'BEGIN { printf "%.1f", (d - s) / (n - m) }'
  }
  echo "| K | .stab B | stabs µs/line | .debug_info B | .debug_line B | DWARF µs/line | DWARF / stabs |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  for k in 0 100 1000 20000; do
    s=$(per_line stabs "$k") d=$(per_line dwarf "$k")
    ratio=$(awk -v d="$d" -v s="$s" 'BEGIN { printf "%.2f", d / s }')
    echo "| $k | $(section "stabs_$k" .stab) | $s | $(section "dwarf_$k" .debug_info) |" \
      "$(section "dwarf_$k" .debug_line) | $d | $ratio |"
    limit=1.0
    [ "$k" -lt 1000 ] && limit=1.5
    goal "scale, K = $k: DWARF µs per backtrace line / stabs" "$ratio" "≤ $limit" \
      "$(awk -v r="$ratio" -v l="$limit" 'BEGIN { print (r <= l ? "met" : "MISSED") }')"
  done
  report=$(median dwarf_20000_deep)
  goal "scale, K = 20,000: the DWARF report 250 deep, $(lines dwarf_20000 deep) lines (median µs)" \
    "$report" "< 1,000,000" "$(awk -v r="$report" 'BEGIN { print (r < 1000000 ? "met" : "MISSED") }')"
  echo
  echo "<details><summary>the runner's table</summary>"
  echo
  cat "$out/scale_runner.md"
  echo
  echo "</details>"
  echo
fi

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
echo "## DEMANGLE (Google Benchmark, i386, names of a backtrace's kinds, 242 characters of room)"
echo
echo '```'
"$out/demangle_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '^(Benchmark|-|.*_(median|mean|cv) )'
echo '```'
echo "## CRC-32 against zlib (i386, the same 1 MiB buffer)"
echo
"$out/crc_bench" 200 | tee "$out/crc.md"
ratio=$(sed -n 's/^ratio zlib \/ UPDATECRC32: \([0-9.]*\).*/\1/p' "$out/crc.md")
goal "CRC-32 against zlib's crc32, 1 MiB (zlib time / ours)" "$ratio" "≥ 1.0" \
  "$(awk -v r="$ratio" 'BEGIN { print (r >= 1.0 ? "met" : "MISSED") }')"
echo

echo "## Fuzzers, $fuzz_seconds s each on a scratch copy of the committed corpus"
echo
echo "| fuzzer | executions | exec/s | RSS after start MB | peak RSS MB |"
echo "|---|---:|---:|---:|---:|"
for f in dwarf:5000 exe_file:5000 integer_input:50000; do
  name=${f%%:*} want=${f#*:}
  scratch="$out/fuzz-corpus/$name"
  rm -rf "$scratch" && mkdir -p "$scratch" && cp "$root/fuzz/corpus/$name"/* "$scratch"/
  dict=; [ -f "$root/fuzz/$name.dict" ] && dict="-dict=$root/fuzz/$name.dict"
  "$fuzz_dir/${name}_fuzzer" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=200 \
    -malloc_limit_mb=200 -print_final_stats=1 -artifact_prefix="$out/$name-" $dict "$scratch" \
    >"$out/$name.log" 2>&1 || echo "fuzzer $name failed: see $out/$name.log" >&2
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$name.log")
  peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$out/$name.log")
  start=$(grep -m1 -E 'INITED' "$out/$name.log" | sed -n 's/.*rss: \([0-9]*\)Mb.*/\1/p')
  echo "| $name | $runs | $speed | $start | $peak |"
  goal "$name fuzzer, executions per second" "$speed" "≥ $want" \
    "$(awk -v s="${speed:-0}" -v w="$want" 'BEGIN { print (s >= w ? "met" : "MISSED") }')"
  goal "$name fuzzer memory, ${fuzz_seconds} s (start → peak MB)" "$start → $peak" "flat, < 200" \
    "$(awk -v p="${peak:-999}" 'BEGIN { print (p < 200 ? "met" : "MISSED") }')"
done
echo

# The recorded campaigns: the rows of docs/FUZZING.md's campaign table.
for name in dwarf exe_file integer_input; do
  line=$(grep -E "^\| $name \| [0-9,]+ \|" "$root/docs/FUZZING.md" | tail -1)
  runs=$(echo "$line" | awk -F'|' '{gsub(/[ ,]/, "", $3); print $3}')
  findings=$(echo "$line" | awk -F'|' '{gsub(/^ +| +$/, "", $6); print $6}')
  goal "$name recorded fuzzing (docs/FUZZING.md), findings: ${findings:-?}" "${runs:-none}" \
    "≥ 10,000,000, none" \
    "$(awk -v r="${runs:-0}" -v f="$findings" 'BEGIN { print (r >= 10000000 && f == "none" ? "met" : "MISSED") }')"
done

echo "## Goals"
echo
echo "| figure | measured | goal | |"
echo "|---|---:|---:|---|"
cat "$goals"
rm -f "$goals"
exec >&3 3>&-
mv "$out/results.md.part" "$out/results.md"
cat "$out/results.md"
