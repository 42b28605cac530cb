#!/usr/bin/env bash
# BMP conversion side by side, whole processes from file to file, all in one run:
#   24-bit and 32-bit BMP -> RGB565 little-endian: pixport, ffmpeg, ImageMagick, Pillow+numpy
#   8-bit BMP -> RGB332 (pixport -332):            pixport, ffmpeg (rgb8), Pillow+numpy
# Prints hyperfine's medians, each tool's ratio to ffmpeg, input throughput and peak memory.
#   bench/convert/run.sh [width height]   (default 16384 8192; the inputs go to a temp folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh ffmpeg hyperfine time imagemagick python3-pil python3-numpy >/dev/null

width=${1:-16384}
height=${2:-8192}
runs=${RUNS:-3}

cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF >/dev/null
cmake --build build/bench --target pixport >/dev/null
bin=$root/build/bench/pixport

work=$(mktemp -d /tmp/pixport-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# ImageMagick's default policy refuses images this large.
cat > "$work/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$work

# The Pillow side: decode with Pillow, reduce with numpy, write the raw bytes.
cat > "$work/pillow_convert.py" <<'EOF'
import sys
import numpy as np
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
src, dst, kind = sys.argv[1:4]
img = Image.open(src)
if kind == "565":
    a = np.asarray(img.convert("RGB"), dtype=np.uint16)
    out = (a[..., 0] >> 3) << 11 | (a[..., 1] >> 2) << 5 | a[..., 2] >> 3
    out.astype("<u2").tofile(dst)
else:
    pal = np.frombuffer(bytes(img.getpalette()), dtype=np.uint8).reshape(-1, 3).astype(np.uint16)
    lut = ((pal[:, 0] >> 5) << 5 | (pal[:, 1] >> 5) << 2 | pal[:, 2] >> 6).astype(np.uint8)
    lut = np.concatenate([lut, np.zeros(256 - len(lut), np.uint8)])
    lut[np.asarray(img)].tofile(dst)
EOF

py=/usr/bin/python3
for bits in 24 32 8; do
  $py bench/convert/make_input.py "$work/in$bits.bmp" "$width" "$height" "$bits"
done

# Same bytes as ffmpeg with nearest-neighbour scaling, which truncates like pixport.
check() {  # check BITS
  "$bin" "$work/in$1.bmp" "$work/px.raw" >/dev/null
  ffmpeg -v error -y -i "$work/in$1.bmp" -sws_flags neighbor -f rawvideo -pix_fmt rgb565le "$work/ff.raw"
  if cmp -s "$work/px.raw" "$work/ff.raw"; then echo "in$1.bmp: pixport and ffmpeg give identical RGB565"
  else echo "in$1.bmp: pixport and ffmpeg DIFFER"; fi
  rm -f "$work/px.raw" "$work/ff.raw"
}
check 24
check 32

declare -A cmds
bench() {  # bench BITS NAME COMMAND [NAME COMMAND...]
  local bits=$1; shift
  local args=()
  while [ $# -gt 0 ]; do args+=(-n "$1" "$2"); cmds["$bits/$1"]=$2; shift 2; done
  # Each run starts with the written-back page cache, so no run pays for the one before.
  hyperfine --warmup 1 --runs "$runs" --prepare sync --export-json "$work/bench$bits.json" \
    "${args[@]}" --cleanup "rm -f $work/out.*"
}

for bits in 24 32; do
  in=$work/in$bits.bmp
  bench "$bits" \
    pixport "$bin $in $work/out.bin" \
    ffmpeg "ffmpeg -v error -y -i $in -sws_flags neighbor -f rawvideo -pix_fmt rgb565le $work/out.raw" \
    imagemagick "convert $in -define bmp:subtype=RGB565 BMP:$work/out.bmp" \
    pillow "$py $work/pillow_convert.py $in $work/out.pil 565"
done
in=$work/in8.bmp
bench 8 \
  pixport "$bin $in $work/out.bin -332" \
  ffmpeg "ffmpeg -v error -y -i $in -sws_flags neighbor -f rawvideo -pix_fmt rgb8 $work/out.raw" \
  pillow "$py $work/pillow_convert.py $in $work/out.pil 332"

# Peak memory: one run of each under /usr/bin/time.
for key in "${!cmds[@]}"; do
  sync
  /usr/bin/time -f "%M" -o "$work/mem.$(echo "$key" | tr / _)" bash -c "${cmds[$key]} >/dev/null"
  rm -f "$work"/out.*
done

$py - "$work" <<'EOF'
import json, os, sys
work = sys.argv[1]
for bits in (24, 32, 8):
    size = os.path.getsize(f"{work}/in{bits}.bmp")
    res = json.load(open(f"{work}/bench{bits}.json"))["results"]
    base = next(r["median"] for r in res if r["command"] == "ffmpeg")
    print(f"\n{bits}-bit input, {size / 2**20:.0f} MiB" + (" (-332)" if bits == 8 else ""))
    for r in res:
        mem = int(open(f"{work}/mem.{bits}_{r['command']}").read().split()[-1]) / 1024
        print(f"  {r['command']:12s} median {r['median']:7.3f} s  ratio to ffmpeg {r['median'] / base:5.2f}"
              f"  {size / r['median'] / 1e9:6.2f} GB/s of input  peak {mem:7.0f} MiB"
              f" (input + {mem - size / 2**20:.0f} MiB)")
EOF
