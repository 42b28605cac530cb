#!/usr/bin/env bash
# PNG to RGB565, whole processes from file to file, in one run: pixport against
#   ffmpeg -i in.png -sws_flags neighbor -f rawvideo -pix_fmt rgb565le
# on a photo-like RGB PNG (bench/png/make_input.py). Checks that both give the same bytes,
# prints hyperfine's medians, pixport's ratio to ffmpeg and the peak memory of each.
#   bench/png/run.sh [width height]   (default 4096 4096; the files go to a temp folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh ffmpeg hyperfine time >/dev/null

width=${1:-4096}
height=${2:-4096}
runs=${RUNS:-10}

cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF >/dev/null
cmake --build build/bench --target pixport >/dev/null
bin=$root/build/bench/pixport

work=$(mktemp -d /tmp/pixport-bench-png.XXXXXX)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
in=$work/in.png
$py bench/png/make_input.py "$in" "$width" "$height"

px="$bin $in $work/out.bin"
ff="ffmpeg -v error -y -i $in -sws_flags neighbor -f rawvideo -pix_fmt rgb565le $work/out.raw"
$px >/dev/null
$ff
if cmp -s "$work/out.bin" "$work/out.raw"; then echo "pixport and ffmpeg give identical RGB565"
else echo "pixport and ffmpeg DIFFER"; exit 1; fi

hyperfine --warmup 2 --runs "$runs" --prepare sync --export-json "$work/bench.json" \
  -n pixport "$px" -n ffmpeg "$ff" --cleanup "rm -f $work/out.*"

for name in pixport ffmpeg; do
  cmd=$px
  [ $name = ffmpeg ] && cmd=$ff
  sync
  /usr/bin/time -f "%M" -o "$work/mem.$name" bash -c "$cmd >/dev/null"
done

$py - "$work" "$width" "$height" <<'PY'
import json, os, sys
work, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = os.path.getsize(f"{work}/in.png")
decoded = 3 * width * height
res = {r["command"]: r for r in json.load(open(f"{work}/bench.json"))["results"]}
base = res["ffmpeg"]["median"]
bits = 8 * size / (width * height)
print(f"\n{width} x {height} RGB PNG, {size / 2**20:.1f} MiB ({bits:.1f} bits a pixel)")
for name, r in res.items():
    mem = int(open(f"{work}/mem.{name}").read().split()[-1]) / 1024
    print(f"  {name:8s} median {r['median']:6.3f} s  ratio to ffmpeg {r['median'] / base:5.2f}"
          f"  peak {mem:5.0f} MiB"
          f" (decoded picture + file + {mem - (decoded + size) / 2**20:.0f} MiB)")
PY
