#!/usr/bin/env bash
# Colour reduction, whole processes from PNG file to indices, side by side in one run: pixport
# (-b8 --colors=N, or the stage's driver while the tool has no such option) against
#   pngquant --nofs N          (its default speed)
#   convert +dither -colors N  (ImageMagick)
# on real photos and paintings from Debian's wallpaper packages, at 256 and 16 colours. Prints
# each one's PSNR over R, G, B against the original and its median time (RUNS, default 3).
#   bench/quantize/run.sh            the table
#   bench/quantize/run.sh --memory   peak memory of a 16384 x 16384 photo-like PNG's reduction
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh pngquant imagemagick mate-backgrounds gnome-backgrounds python3-pil python3-numpy time \
  >/dev/null
py=/usr/bin/python3

cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF \
  -DPIXPORT_BENCH=ON >/dev/null
cmake --build build/bench -j2 --target pixport quantize_driver >/dev/null

work=$(mktemp -d /tmp/pixport-bench-quantize.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The tool itself when it reduces colours, else the stage's driver.
kind=driver
bin=$root/build/bench/bench/quantize/quantize_driver
if /usr/bin/convert -size 32x32 plasma:fractal "PNG24:$work/probe.png" 2>/dev/null &&
   "$root/build/bench/pixport" -b8 --colors=16 "$work/probe.png" "$work/probe.bin" >/dev/null 2>&1; then
  kind=cli
  bin=$root/build/bench/pixport
fi
echo "pixport: $kind ($bin)"

if [ "${1:-}" = "--memory" ]; then
  big=build/bench/quantize-big.png
  [ -f "$big" ] || $py bench/quantize/make_big.py "$big"
  if [ $kind = cli ]; then cmd=("$bin" -b8 --colors=256 "$big" "$work/big.bin")
  else cmd=("$bin" "$big" "$work/big.qnt" 256); fi
  /usr/bin/time -f "%M %e" -o "$work/mem" "${cmd[@]}"
  read -r kib seconds < "$work/mem"
  decoded=$((16384 * 16384 * 3))
  $py -c "
kib, decoded = $kib, $decoded
print(f'16384 x 16384 RGB: decoded picture {decoded / 2**20:.0f} MiB, peak {kib / 1024:.0f} MiB '
      f'({kib * 1024 / decoded:.2f} x the decoded picture), {$seconds} s')"
  exit 0
fi

# The pictures, as 24-bit PNGs (ImageMagick from the packages' JPEG, PNG and WebP files).
images=build/bench/quantize-images
mkdir -p "$images"
sources=(
  /usr/share/backgrounds/mate/nature/*.jpg
  /usr/share/backgrounds/mate/abstract/Elephants.jpg
  /usr/share/backgrounds/mate/desktop/GreenTraditional.jpg
  /usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Warm-no-logo.png
  /usr/share/backgrounds/gnome/wood-l.webp
)
list=()
for f in "${sources[@]}"; do
  out=$images/$(basename "${f%.*}").png
  [ -f "$out" ] || /usr/bin/convert "$f" -strip -alpha off -type TrueColor "PNG24:$out"
  list+=("$out")
done

$py bench/quantize/compare.py "$work" "$kind" "$bin" "${list[@]}"
