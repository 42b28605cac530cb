#!/usr/bin/env bash
# Scaling photos, whole processes from file to file, side by side in one run: pixport against
#   convert in.jpg -filter Box -resize GEOMETRY -depth 8 rgb:-     (ImageMagick)
#   Pillow: open, convert("RGB"), resize(size, Image.BOX), the raw bytes written
# on the photos of Debian's plasma-workspace-wallpapers: the largest picture of each wallpaper
# that is a colour JPEG, read by all three tools as the file it is (a grey JPEG is an indexed
# picture to pixport, which scales by nearest neighbour, so those are left out), each to
# 320x240 (--fit) and to 1/2, 1/3 and 1/8 of its size (--resize). Prints, for each: whether the
# JPEG is progressive and how its colour is sampled; the PSNR of pixport's pixels (-B32, 8 bits
# a channel) against ImageMagick's -resize with the same filter (Box) and with its default
# (Lanczos), against ImageMagick's -scale (which averages areas with partial pixels weighted,
# as pixport does) and against Pillow's Box; hyperfine's medians of the three jobs,
# pixport's ratio to ImageMagick's time, and the ratio of their CPU times (user and system,
# means), which a loaded machine disturbs less; and the load average at the start and the
# end. The timed pixport job writes RGB565, as a device would take it.
#   bench/resize/run.sh [NAME...]   (wallpaper names; default every colour JPEG wallpaper)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh hyperfine time imagemagick python3-pil python3-numpy \
  libjpeg-turbo-progs plasma-workspace-wallpapers >/dev/null

runs=${RUNS:-5}
walls=/usr/share/wallpapers
largest() { ls -S "$walls/$1"/contents/images/* | head -1; }
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for dir in "$walls"/*/; do
    name=$(basename "$dir")
    src=$(largest "$name")
    case $src in *.jpg | *.jpeg) ;; *) continue ;; esac
    [ "$(identify -format '%[colorspace]' "$src" 2>/dev/null)" != Gray ] && names+=("$name")
  done
fi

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
cut -d' ' -f1-3 /proc/loadavg > "$work/load.start"
for name in "${names[@]}"; do
  in=$(largest "$name")
  read -r w h interlace sampling < <(identify -format '%w %h %[interlace] %[jpeg:sampling-factor]\n' "$in" 2>/dev/null)
  kind=$([ "$interlace" = JPEG ] && echo progressive || echo baseline)
  case $sampling in
    2x2,1x1,1x1) kind+=" 4:2:0" ;; 2x1,1x1,1x1) kind+=" 4:2:2" ;; 1x1,1x1,1x1) kind+=" 4:4:4" ;;
    *) kind+=" $sampling" ;;
  esac
  # The decoded pixels, before any scaling, are djpeg's to the byte.
  "$bin" "$in" "$work/whole.bin" -B32 >/dev/null
  djpeg -ppm "$in" > "$work/whole.ppm"
  $py -c "import sys, numpy as np; from PIL import Image
d = np.asarray(Image.open(sys.argv[2]))[..., ::-1]
p = np.fromfile(sys.argv[1], np.uint8).reshape(d.shape[0], d.shape[1], 4)[..., :3]
print(sys.argv[3], 'same' if np.array_equal(p, d) else 'DIFFERENT')" \
    "$work/whole.bin" "$work/whole.ppm" "$name" >> "$work/djpeg"
  fit=$($py -c "w,h=$w,$h; print(*( (320, (2*h*320+w)//(2*w)) if 320*h <= 240*w else ((2*w*240+h)//(2*h), 240) ))")
  for target in fit 2 3 8; do
    if [ $target = fit ]; then
      read -r tw th <<< "$fit"; opt=--fit=320x240; geo=320x240
    else
      tw=$(( (2 * w + target) / (2 * target) )); th=$(( (2 * h + target) / (2 * target) ))
      opt=--resize=${tw}x${th}; geo="${tw}x${th}!"
    fi
    echo "$name $w $h $target $tw $th $opt $geo ${kind/ /_}" >> "$work/cases"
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

cut -d' ' -f1-3 /proc/loadavg > "$work/load.end"

# Peak memory of the largest fit, pixport against ImageMagick.
read -r name _ < "$work/cases"
/usr/bin/time -f "%M" -o "$work/mem.px" "$bin" "$(largest "$name")" "$work/out.bin" --fit=320x240 >/dev/null
/usr/bin/time -f "%M" -o "$work/mem.im" $im "$(largest "$name")" -filter Box -resize 320x240 -depth 8 rgb:- >/dev/null

$py - "$work" <<'EOF'
import json, os, sys
import numpy as np
work = sys.argv[1]

def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255 ** 2 / mse)

def rgb(path):
    return np.fromfile(path, dtype=np.uint8).reshape(-1, 3)

print("| photo | JPEG | size | to | PSNR vs IM Box | vs IM Lanczos | vs IM -scale | vs Pillow Box "
      "| IM Box vs Lanczos | pixport s | IM s | Pillow s | pixport / IM | CPU: pixport / IM |")
ratios, cpu_ratios = {}, {}
print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
for line in open(f"{work}/cases"):
    name, w, h, target, tw, th, opt, geo, kind = line.split()
    key = f"{name}.{target}"
    px = np.fromfile(f"{work}/px.{key}", dtype=np.uint8).reshape(-1, 4)[:, [2, 1, 0]]
    box, lz, pil = rgb(f"{work}/box.{key}"), rgb(f"{work}/lanczos.{key}"), rgb(f"{work}/pil.{key}")
    scale = rgb(f"{work}/scale.{key}")
    results = json.load(open(f"{work}/time.{key}.json"))["results"]
    t = {r["command"]: r["median"] for r in results}
    cpu = {r["command"]: r["user"] + r["system"] for r in results}
    ratios.setdefault(kind.split("_")[0], []).append(t["pixport"] / t["imagemagick"])
    cpu_ratios.setdefault(kind.split("_")[0], []).append(cpu["pixport"] / cpu["imagemagick"])
    to = f"{tw}x{th}" + (" (fit 320x240)" if target == "fit" else f" (1/{target})")
    print(f"| {name} | {kind.replace('_', ' ')} | {w}x{h} | {to} | {psnr(px, box):.1f} dB | {psnr(px, lz):.1f} dB "
          f"| {psnr(px, scale):.1f} dB | {psnr(px, pil):.1f} dB | {psnr(box, lz):.1f} dB | {t['pixport']:.3f} "
          f"| {t['imagemagick']:.3f} | {t['pillow']:.3f} | {t['pixport'] / t['imagemagick']:.2f}x "
          f"| {cpu['pixport'] / cpu['imagemagick']:.2f}x |")
px, im = (int(open(f"{work}/mem.{k}").read().split()[-1]) for k in ("px", "im"))
same = [line.split() for line in open(f"{work}/djpeg")]
print(f"\npixport's decoded pixels (-B32, no scaling) equal djpeg's on "
      f"{sum(v == 'same' for _, v in same)} of {len(same)} photos", end="")
for kind in sorted(ratios):
    met = sum(round(r, 2) <= 0.30 for r in ratios[kind])
    print(f"\n{kind} JPEGs: {met} of {len(ratios[kind])} cases at 0.30x ImageMagick's time or "
          f"less (ratios {min(ratios[kind]):.2f}x to {max(ratios[kind]):.2f}x; in CPU time "
          f"{sum(round(r, 2) <= 0.30 for r in cpu_ratios[kind])}, {min(cpu_ratios[kind]):.2f}x to "
          f"{max(cpu_ratios[kind]):.2f}x)", end="")
print()
print("load average (1, 5, 15 min) at the start: " + open(f"{work}/load.start").read().strip()
      + "; at the end: " + open(f"{work}/load.end").read().strip())
print(f"peak memory of the first photo fitted to 320x240: pixport {px / 1024:.0f} MiB, "
      f"ImageMagick {im / 1024:.0f} MiB")
EOF
