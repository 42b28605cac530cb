#!/usr/bin/env bash
# Scaling photos, whole processes from file to file, side by side in one run: pixport against
#   convert in.png -filter Box -resize GEOMETRY -depth 8 rgb:-     (ImageMagick)
#   Pillow: open, convert("RGB"), resize(size, Image.BOX), the raw bytes written
# on the photos of Debian's plasma-workspace-wallpapers (their JPEGs decoded to RGB PNGs by
# ImageMagick, as pixport reads PNG; a grey photo is stored as RGB too, since a grey PNG is an
# indexed picture that scales by nearest neighbour), each to 320x240 (--fit) and to 1/2, 1/3
# and 1/8 of its size (--resize). Prints, for each: the PSNR of pixport's pixels (-B32, 8 bits
# a channel) against ImageMagick's -resize with the same filter (Box) and with its default
# (Lanczos), against ImageMagick's -scale (which averages areas with partial pixels weighted,
# as pixport does) and against Pillow's Box; hyperfine's medians of the three jobs and
# pixport's ratio to ImageMagick's time. The timed pixport job writes RGB565, as a device
# would take it.
#   bench/resize/run.sh [NAME...]   (wallpaper names; default Autumn BytheWater Path ColdRipple)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh hyperfine time imagemagick python3-pil python3-numpy \
  plasma-workspace-wallpapers >/dev/null

runs=${RUNS:-5}
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(Autumn BytheWater Path ColdRipple)

cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF >/dev/null
cmake --build build/bench --target pixport >/dev/null
bin=$root/build/bench/pixport
py=/usr/bin/python3
im=/usr/bin/convert

work=$(mktemp -d /tmp/pixport-bench-resize.XXXXXX)
trap 'rm -rf "$work"' EXIT

cat > "$work/pillow_resize.py" <<'EOF'
import sys
from PIL import Image
src, dst, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(dst, "wb") as f:
    f.write(Image.open(src).convert("RGB").resize((w, h), Image.BOX).tobytes())
EOF

: > "$work/cases"
for name in "${names[@]}"; do
  # The largest picture of the wallpaper.
  src=$(ls -S /usr/share/wallpapers/"$name"/contents/images/* | head -1)
  in=$work/$name.png
  $im "$src" -strip -define png:color-type=2 "$in"
  read -r w h < <(identify -format '%w %h\n' "$in")
  fit=$($py -c "w,h=$w,$h; print(*( (320, (2*h*320+w)//(2*w)) if 320*h <= 240*w else ((2*w*240+h)//(2*h), 240) ))")
  for target in fit 2 3 8; do
    if [ $target = fit ]; then
      read -r tw th <<< "$fit"; opt=--fit=320x240; geo=320x240
    else
      tw=$(( (2 * w + target) / (2 * target) )); th=$(( (2 * h + target) / (2 * target) ))
      opt=--resize=${tw}x${th}; geo="${tw}x${th}!"
    fi
    echo "$name $w $h $target $tw $th $opt $geo" >> "$work/cases"
    "$bin" "$in" "$work/px.$name.$target" -B32 "$opt" >/dev/null
    $im "$in" -filter Box -resize "$geo" -depth 8 "rgb:$work/box.$name.$target"
    $im "$in" -resize "$geo" -depth 8 "rgb:$work/lanczos.$name.$target"
    $im "$in" -scale "$geo" -depth 8 "rgb:$work/scale.$name.$target"
    $py "$work/pillow_resize.py" "$in" "$work/pil.$name.$target" "$tw" "$th"
    hyperfine --warmup 1 --runs "$runs" --export-json "$work/time.$name.$target.json" \
      -n pixport "$bin $in $work/out.bin $opt" \
      -n imagemagick "$im $in -filter Box -resize '$geo' -depth 8 rgb:- > $work/out.rgb" \
      -n pillow "$py $work/pillow_resize.py $in $work/out.pil $tw $th" >/dev/null
  done
done

# Peak memory of the largest fit, pixport against ImageMagick.
read -r name _ < "$work/cases"
/usr/bin/time -f "%M" -o "$work/mem.px" "$bin" "$work/$name.png" "$work/out.bin" --fit=320x240 >/dev/null
/usr/bin/time -f "%M" -o "$work/mem.im" $im "$work/$name.png" -filter Box -resize 320x240 -depth 8 rgb:- >/dev/null

$py - "$work" <<'EOF'
import json, os, sys
import numpy as np
work = sys.argv[1]

def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255 ** 2 / mse)

def rgb(path):
    return np.fromfile(path, dtype=np.uint8).reshape(-1, 3)

print("| photo | size | to | PSNR vs IM Box | vs IM Lanczos | vs IM -scale | vs Pillow Box "
      "| IM Box vs Lanczos | pixport s | IM s | Pillow s | pixport / IM |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
for line in open(f"{work}/cases"):
    name, w, h, target, tw, th, opt, geo = line.split()
    key = f"{name}.{target}"
    px = np.fromfile(f"{work}/px.{key}", dtype=np.uint8).reshape(-1, 4)[:, [2, 1, 0]]
    box, lz, pil = rgb(f"{work}/box.{key}"), rgb(f"{work}/lanczos.{key}"), rgb(f"{work}/pil.{key}")
    scale = rgb(f"{work}/scale.{key}")
    t = {r["command"]: r["median"] for r in json.load(open(f"{work}/time.{key}.json"))["results"]}
    to = f"{tw}x{th}" + (" (fit 320x240)" if target == "fit" else f" (1/{target})")
    print(f"| {name} | {w}x{h} | {to} | {psnr(px, box):.1f} dB | {psnr(px, lz):.1f} dB "
          f"| {psnr(px, scale):.1f} dB | {psnr(px, pil):.1f} dB | {psnr(box, lz):.1f} dB | {t['pixport']:.3f} "
          f"| {t['imagemagick']:.3f} | {t['pillow']:.3f} | {t['pixport'] / t['imagemagick']:.2f}x |")
px, im = (int(open(f"{work}/mem.{k}").read().split()[-1]) for k in ("px", "im"))
print(f"\npeak memory of the first photo fitted to 320x240: pixport {px / 1024:.0f} MiB, "
      f"ImageMagick {im / 1024:.0f} MiB")
EOF
