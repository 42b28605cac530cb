#!/usr/bin/env bash
# The output path side by side: the hex text listing against `xxd -p` on the same input, a
# binary copy against `cp`, and the load of a large input. Prints hyperfine's table and the
# throughput of each, all from one run.
#   bench/output/run.sh [size-in-MiB]   (default 256)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh hyperfine xxd python3 >/dev/null

mib=${1:-256}
cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF >/dev/null
cmake --build build/bench --target pixport >/dev/null
bin=$root/build/bench/pixport
# The same tool without the huge-page advice on its buffer, to show what the advice buys.
cmake -S "$root" -B build/bench-4k -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF \
  -DPIXPORT_HUGE_PAGES=OFF >/dev/null
cmake --build build/bench-4k --target pixport >/dev/null
bin4k=$root/build/bench-4k/pixport

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/in.raw"
# Warm the page cache so every command reads from memory.
cat "$work/in.raw" > /dev/null

hyperfine --warmup 1 --runs 5 --export-json "$work/listing.json" \
  -n "pixport -t (hex listing)" "$bin $work/in.raw $work/out.txt -t" \
  -n "xxd -p" "xxd -p $work/in.raw > $work/out.xxd"
hyperfine --warmup 1 --runs 5 --export-json "$work/copy.json" \
  -n "pixport (binary copy)" "$bin $work/in.raw $work/out.bin" \
  -n "cp" "cp $work/in.raw $work/out.cp" \
  -n "pixport to /dev/null (load only)" "$bin $work/in.raw /dev/null" \
  -n "load only, without huge pages" "$bin4k $work/in.raw /dev/null" \
  -n "cat to /dev/null (read only)" "cat $work/in.raw > /dev/null"

python3 - "$work" "$mib" <<'PY'
import json, sys
work, mib = sys.argv[1], int(sys.argv[2])
for name in ("listing", "copy"):
    res = json.load(open(f"{work}/{name}.json"))["results"]
    base = res[0]["median"]
    for r in res:
        print(f"{r['command']:36s} median {r['median']:.3f} s  {mib / r['median']:8.1f} MiB/s  "
              f"ratio to first {r['median'] / base:.2f}")
PY
