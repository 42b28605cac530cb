#!/usr/bin/env bash
# Fuzzes one target in process with libFuzzer (clang, ASan, UBSan).
#   fuzz/run.sh [--target NAME] SECONDS [JOBS]
# NAME is fuzz_job (the whole job, the default) or fuzz_palette (the palette file reader, and a
# picture mapped onto what it read). Each target starts from its committed seeds and keeps its
# own new inputs (build/fuzz/corpus for fuzz_job, build/fuzz/corpus-NAME for the others) and
# log (build/fuzz/NAME.log), so two targets may run at once. A crash, leak, sanitizer report or
# broken invariant stops the run with a non-zero status and leaves the input as
# build/fuzz/NAME-crash-*. Prints the executions and the coverage reached. An input that runs
# longer than PIXPORT_FUZZ_TIMEOUT seconds (default 10) counts as a fault: on a machine shared
# with other work, a long campaign gives it more.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
target=fuzz_job
if [ "${1:-}" = "--target" ]; then
  target=$2
  shift 2
fi
seconds=${1:-60}
jobs=${2:-1}
case "$target" in
  fuzz_job)
    work=build/fuzz/corpus
    seeds=(fuzz/corpus fuzz/regressions)
    extra=(-dict=fuzz/options.dict) ;;
  fuzz_palette)
    work=build/fuzz/corpus-$target
    seeds=(fuzz/palette_corpus)
    extra=() ;;
  *) echo "unknown fuzz target '$target': fuzz_job or fuzz_palette" >&2; exit 2 ;;
esac
tools/setup.sh clang libclang-rt-14-dev >/dev/null

mkdir -p build/fuzz
# One build folder for both targets: a second run waits while the first builds.
(
  flock 9
  CC=clang CXX=clang++ cmake -S "$root" -B build/fuzz -G Ninja -DPIXPORT_FUZZ=ON \
    -DPIXPORT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/fuzz --target "$target" >/dev/null
) 9>build/fuzz.lock

mkdir -p "$work"
log=build/fuzz/$target.log
status=0
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
# Parallel workers write their logs into the current folder: one of the target's own.
run_dir=build/fuzz/run-$target
mkdir -p "$run_dir"
(
  cd "$run_dir"
  ASAN_OPTIONS=detect_leaks=1 "$root/build/fuzz/fuzz/$target" "$root/$work" \
    "${seeds[@]/#/$root/}" "${extra[@]/#-dict=/-dict=$root/}" -max_total_time="$seconds" \
    -max_len=8192 -timeout="${PIXPORT_FUZZ_TIMEOUT:-10}" -rss_limit_mb=4096 -artifact_prefix="$root/build/fuzz/$target-" \
    -print_final_stats=1 "${parallel[@]}"
) >"$log" 2>&1 || status=$?
if [ "$jobs" -gt 1 ]; then cat "$run_dir"/fuzz-*.log >> "$log" 2>/dev/null || true; rm -f "$run_dir"/fuzz-*.log; fi

grep -E "^#[0-9]+.*(DONE|pulse|NEW)" "$log" | tail -n 1 || true
grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" || true
echo "corpus: $(ls "$work" | wc -l) inputs in $work"
if [ "$status" -ne 0 ]; then
  grep -E "ERROR|SUMMARY|runtime error|deadly signal" "$log" | head -n 20
  echo "fuzzing found a fault (status $status): see $log and build/fuzz/$target-crash-*"
fi
exit "$status"
