#!/usr/bin/env bash
# Colour reduction and dithering, whole processes from PNG file to indices, side by side in one
# run: pixport -b8 --colors=N (plain, --dither=diffusion, --dither=ordered) against
#   pngquant --nofs N, pngquant N                 (its default speed; the second dithers)
#   convert +dither / -dither FloydSteinberg -colors N   (ImageMagick)
# on photos and paintings from Debian's wallpaper packages (cut to 768x512) and on pixel art from
# a game's data package, at 256 and 16 colours. Prints a Markdown table: PSNR, butteraugli
# distance, median time (RUNS, default 3) and distinct 8x8 tiles of each result.
#   bench/quantize/run.sh            the table
#   bench/quantize/run.sh --memory   peak memory of a 16384 x 16384 photo-like PNG's reduction
#   bench/quantize/run.sh --speed    time alone, in ROUNDS rounds (default 40): pixport against
#                                    pngquant, undithered and dithered (speed.py)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/setup.sh pngquant butteraugli imagemagick mate-backgrounds gnome-backgrounds crawl-tiles-data \
  python3-pil python3-numpy time >/dev/null
py=/usr/bin/python3

cmake -S "$root" -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF \
  -DPIXPORT_BENCH=ON >/dev/null
cmake --build build/bench -j2 --target pixport quantize_driver >/dev/null

work=$(mktemp -d /tmp/pixport-bench-quantize.XXXXXX)
trap 'rm -rf "$work"' EXIT

bin=$root/build/bench/pixport

if [ "${1:-}" = "--memory" ]; then
  big=build/bench/quantize-big.png
  [ -f "$big" ] || $py bench/quantize/make_big.py "$big"
  cmd=("$bin" "$big" "$work/big.bin" -b8 --colors=256 ${DITHER:+"--dither=$DITHER"})
  /usr/bin/time -f "%M %e" -o "$work/mem" "${cmd[@]}"
  read -r kib seconds < "$work/mem"
  decoded=$((16384 * 16384 * 3))
  $py -c "
kib, decoded = $kib, $decoded
print(f'16384 x 16384 RGB: decoded picture {decoded / 2**20:.0f} MiB, peak {kib / 1024:.0f} MiB '
      f'({kib * 1024 / decoded:.2f} x the decoded picture), {$seconds} s')"
  exit 0
fi

# The pictures, as 24-bit PNGs: photos and paintings cut to 768x512 from the middle, the game's
# pixel art as it is (its tile sheet on black).
images=build/bench/quantize-images
mkdir -p "$images"
photos=(
  /usr/share/backgrounds/mate/nature/{Aqua,Storm,LadyBird,Wood,GreenMeadow}.jpg
  /usr/share/backgrounds/mate/abstract/Elephants.jpg
  /usr/share/backgrounds/mate/desktop/GreenTraditional.jpg
  /usr/share/backgrounds/gnome/wood-l.webp
)
art=/usr/share/crawl/dat/tiles
list=()
for f in "${photos[@]}"; do
  out=$images/$(basename "${f%.*}").png
  [ -f "$out" ] || /usr/bin/convert "$f" -resize '768x512^' -gravity center -extent 768x512 \
    -strip -alpha off -type TrueColor "PNG24:$out"
  list+=("$out")
done
for f in $art/title_kaonedong_menkaure_prince_of_dust.png $art/title_denzi_dragon.png $art/floor.png; do
  out=$images/$(basename "${f%.*}").png
  [ -f "$out" ] || /usr/bin/convert "$f" -background black -flatten -strip -type TrueColor \
    "PNG24:$out"
  list+=("$out")
done

if [ "${1:-}" = "--speed" ]; then
  $py bench/quantize/speed.py "$work" "$bin" "${list[@]}"
  exit 0
fi
$py bench/quantize/compare.py "$work" "$bin" "${list[@]}"
