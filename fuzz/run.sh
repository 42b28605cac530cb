#!/usr/bin/env bash
# Fuzzes the whole job in process with libFuzzer (clang, ASan, UBSan).
#   fuzz/run.sh SECONDS [JOBS]
# Starts from the committed seed corpus and regressions; new inputs collect in
# build/fuzz/corpus. A crash, leak or sanitizer report stops the run with a non-zero status and
# leaves the input as build/fuzz/crash-*. Prints the executions and the coverage reached.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
jobs=${2:-1}
tools/setup.sh clang libclang-rt-14-dev >/dev/null

CC=clang CXX=clang++ cmake -S "$root" -B build/fuzz -G Ninja -DPIXPORT_FUZZ=ON \
  -DPIXPORT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz --target fuzz_job >/dev/null

work=build/fuzz/corpus
mkdir -p "$work"
log=build/fuzz/fuzz.log
status=0
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
ASAN_OPTIONS=detect_leaks=1 build/fuzz/fuzz/fuzz_job "$work" fuzz/corpus fuzz/regressions \
  -dict=fuzz/options.dict -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -rss_limit_mb=4096 -artifact_prefix=build/fuzz/ -print_final_stats=1 \
  "${parallel[@]}" >"$log" 2>&1 || status=$?
if [ "$jobs" -gt 1 ]; then cat fuzz-*.log >> "$log" 2>/dev/null || true; rm -f fuzz-*.log; fi

grep -E "^#[0-9]+.*(DONE|pulse|NEW)" "$log" | tail -n 1 || true
grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" || true
echo "corpus: $(ls "$work" | wc -l) inputs in $work"
if [ "$status" -ne 0 ]; then
  grep -E "ERROR|SUMMARY|runtime error" "$log" | head -n 20
  echo "fuzzing found a fault (status $status): see $log and build/fuzz/crash-*"
fi
exit "$status"
