#!/usr/bin/env bash
# Sets up, builds pixport and runs it on the sample images in examples/: the 8-bit picture
# cut into de-duplicated tiles with a map file, the 24-bit one reduced to RGB565 and listed as
# hex text, the palette PNG as 8-bit indices with its palette file, and the RGBA PNG as RGB565
# and as blue, green, red, alpha with a preview of what the device shows. Needs only what
# building needs: the tests and their packages stay out.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXPORT_TESTS=OFF >/dev/null
cmake --build build/release --target pixport
out=build/demo
rm -rf "$out"
mkdir -p "$out"
set -x
build/release/pixport examples/sample8.bmp "$out/tiles.bin" -b8 -m8 -r1
build/release/pixport examples/sample24.bmp "$out/sample.rgb565"
build/release/pixport examples/sample24.bmp "$out/sample.txt" -t -a8000
build/release/pixport examples/sample8.png "$out/picture.bin"
build/release/pixport examples/sample32.png "$out/sprite.rgb565"
build/release/pixport examples/sample32.png "$out/sprite.bgra" -B32 --preview="$out/sprite.png"
{ set +x; } 2>/dev/null
ls -l "$out"
head -n 3 "$out/sample.txt"
