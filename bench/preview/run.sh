#!/usr/bin/env bash
# The preview's cost: a 4096x4096 24-bit BMP reduced to RGB565, with and without
# --preview=FILE, whole processes in the same hyperfine run; prints the ratio of the medians.
# The picture is a smooth gradient with a little noise, as a photo or a rendered asset is; the
# noise keeps the PNG's compression honest.
#   bench/preview/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh hyperfine python3-numpy python3-pil >/dev/null

cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF >/dev/null
cmake --build build/bench --target pixport -j 2 >/dev/null
bin=$root/build/bench/pixport

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/in.bmp" <<'PY'
import sys
import numpy as np
from PIL import Image
n = 4096
y, x = np.mgrid[0:n, 0:n]
rng = np.random.default_rng(5)
noise = rng.integers(-6, 7, (n, n, 3))
base = np.stack([x * 255 // n, y * 255 // n, (x + y) * 255 // (2 * n)], -1)
Image.fromarray(np.clip(base + noise, 0, 255).astype(np.uint8), "RGB").save(sys.argv[1])
PY
cat "$work/in.bmp" > /dev/null
cd "$work"
hyperfine --warmup 1 --runs 10 --export-json "$work/preview.json" \
  -n "RGB565 job" "$bin in.bmp out.bin -b24" \
  -n "RGB565 job --preview" "$bin in.bmp out.bin -b24 --preview=view.png"
ls -l in.bmp out.bin view.png
/usr/bin/python3 - "$work/preview.json" <<'PY'
import json, sys
plain, preview = json.load(open(sys.argv[1]))["results"]
print(f"without the preview: median {plain['median']:.3f} s; with it: {preview['median']:.3f} s; "
      f"ratio {preview['median'] / plain['median']:.2f}; the preview alone "
      f"{preview['median'] - plain['median']:.3f} s")
PY
