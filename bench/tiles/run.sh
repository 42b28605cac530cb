#!/usr/bin/env bash
# The tile stage on a 16384x16384 8-bit image of 4,194,304 tiles drawn from 2048 distinct ones.
#  1. The stage alone (Google Benchmark): the hashed search against a first-match memcmp scan,
#     with random tiles and with tiles that share their first 62 bytes, and the cut by itself.
#  2. The whole process (hyperfine) on a generated BMP: -b8 -m8 -r1 against the same load and
#     conversion without the tile stage (-b8 -m8 without -r1 is refused for its 4,194,304 tiles
#     right after the conversion) and against the plain -b8 payload write.
#   bench/tiles/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh hyperfine libbenchmark-dev python3-numpy python3-pil >/dev/null

cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF \
  -DPIXPORT_BENCH=ON >/dev/null
cmake --build build/bench --target pixport bench_tiles -j 2 >/dev/null
bin=$root/build/bench/pixport

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== the tile stage alone"
build/bench/bench/tiles/bench_tiles --benchmark_out="$work/stage.json" --benchmark_out_format=json
/usr/bin/python3 - "$work/stage.json" <<'PY'
import json, sys
res = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    res[b["name"].split("/min_time")[0].split("/iterations")[0]] = b
for prefix in ("0", "1"):
    h = res[f"BM_TileStageHashed/shared_prefix:{prefix}"]
    s = res[f"BM_TileStageLinearScan/shared_prefix:{prefix}"]
    kind = "tiles sharing 62-byte prefixes" if prefix == "1" else "random tiles"
    print(f"{kind:32s} hashed {h['real_time']:8.1f} ms (cpu {h['cpu_time']:6.1f})  "
          f"linear scan {s['real_time']:8.1f} ms (cpu {s['cpu_time']:7.1f})  "
          f"speed-up {s['real_time'] / h['real_time']:5.1f}x "
          f"(cpu {s['cpu_time'] / h['cpu_time']:5.1f}x)")
PY

echo "== the whole process"
/usr/bin/python3 - "$work/in.bmp" <<'PY'
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(7)
alphabet = rng.integers(0, 256, (2048, 8, 8), dtype=np.uint8)
ids = rng.integers(0, 2048, (2048, 2048))
ids.flat[:2048] = np.arange(2048)  # every tile appears
pixels = alphabet[ids].transpose(0, 2, 1, 3).reshape(16384, 16384)
img = Image.fromarray(pixels, "P")
img.putpalette(bytes(range(256)) * 3)
img.save(sys.argv[1], format="BMP")
PY
cat "$work/in.bmp" > /dev/null
cd "$work"
# Each run starts with the written-back page cache, so no run pays for the one before.
hyperfine --warmup 1 --runs 5 -i --prepare sync --export-json "$work/whole.json" \
  -n "load + convert only (-b8 -m8, refused)" "$bin in.bmp tiles.bin -b8 -m8" \
  -n "tiles: -b8 -m8 -r1" "$bin in.bmp tiles.bin -b8 -m8 -r1" \
  -n "payload: -b8" "$bin in.bmp out.bin -b8"
ls -l tiles.bin tiles.map tiles.map.pal.bin
/usr/bin/python3 - "$work/whole.json" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
base = res[0]["median"]
for r in res:
    print(f"{r['command']:42s} median {r['median']:.3f} s  "
          f"minus load+convert {r['median'] - base:+.3f} s")
PY
